// The rules the WIC decoder's reader keeps whatever bytes its stream holds,
// checked by the fuzzer on every input and replayed by the native suite:
// a stream opens exactly when it holds a whole QG3 picture of sides a
// rectangle can name; an opened picture copies out, whole or in any
// rectangle, to exactly its file bytes; arguments that do not fit are
// refused before the buffer is touched; no read goes past the stream's end;
// and a stream that fails half-way gives an error, not a fault. What is owed
// is worked out here from the bytes alone.
#pragma once

#include <string>

#include "tests/kit/expected.h"

// "" when every rule held, or the first that broke.
std::string CheckWicReader(const Bytes& input);
