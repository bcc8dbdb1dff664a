// The rules every export keeps whatever bytes it is handed, checked one call
// at a time: by the fuzzers on every input they try, and by the regression
// test on every input that ever broke a rule. Native only: they read the
// stand-in's counters and its fresh-block pattern.
//
// What a host is owed is worked out here from the bytes alone, without the
// module's own code, so a fault shared by the two cannot hide.
#pragma once

#include <string>

#include "tests/kit/qg3_files.h"

// Each check runs the export over `input` and returns "" when every rule
// held, or a description of the first rules that broke. Memory inputs end at
// a guard page, so an over-read faults instead of passing.

// IsSupported over a file holding `input`, and over its first 16 bytes in
// memory when it has that many.
std::string CheckHeaderTest(const Bytes& input);

// GetPictureInfo over `input` in memory (when it has the 16 header bytes the
// host always provides there) and over a file holding it.
std::string CheckPictureInfo(const Bytes& input);

// GetPicture over a file holding `input`.
std::string CheckPictureFromFile(const Bytes& input);

// GetPicture over `input` in memory, with its exact length.
std::string CheckPictureFromMemory(const Bytes& input);
