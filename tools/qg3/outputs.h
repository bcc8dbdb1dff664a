// Where each input's output goes, decided for the whole batch before
// anything is read: beside its input, into a folder, or the file -o names.
#pragma once

#include <string>
#include <vector>

#include "tools/qg3/options.h"

// The output of every input, or why it has none: two inputs may not share
// one, none may be an input, and what is there already must be allowed to go.
struct Plan {
    std::vector<std::string> outputs;
    std::vector<std::string> reasons;
};

// The plan for `options`, each output named with `extension` unless -o
// names it; makes the folder -o names for several inputs.
Plan PlanOutputs(const Options& options, const std::string& extension);

// Where a picture read from `input` goes by default: the same name with
// `extension` in place of the last one, in `folder` or else beside `input`.
std::string OutputPath(const std::string& input, const std::string& folder,
                       const std::string& extension);

// True when `text` ends with `end` (lower case), whatever the case of its letters.
bool EndsWith(const std::string& text, const char* end);

// True when `path` is a folder that exists.
bool IsFolder(const std::string& path);

// True when `path` ends with a separator, so that it can only be a folder.
bool NamesFolder(const std::string& path);
