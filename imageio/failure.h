// How a step of qg3 that cannot go on says why: the text is the reason the
// user reads after the file's name ("qg3: FILE: REASON").
#pragma once

#include <stdexcept>

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
