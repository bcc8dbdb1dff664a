// One table of inputs that are not simply a whole, valid picture: files cut
// anywhere, header fields each wrong on its own (and the oddities that must
// still pass), and sizes that no 32-bit block can hold or no 32-bit process
// can allocate. Each row gives the answers the exports owe for its bytes,
// whether they come from a file or from memory. The behaviour suite runs it
// in both builds, and the fuzzers start from it.
#pragma once

#include <string>
#include <vector>

#include "tests/kit/expected.h"

struct InputCase {
    std::string name;
    Bytes bytes;
    int supported; // IsSupported: 1 or 0
    int info;      // GetPictureInfo
    int picture;   // GetPicture
    // The pixel block's size fits in 32 bits but no 32-bit process has room
    // for it: a 32-bit host gets 4, a 64-bit process may allocate the block
    // and then find the rows missing (6).
    bool tooLargeFor32BitProcess;
    // The sizes alone rule the picture out: GetPicture gives 4 having
    // allocated nothing.
    bool refusedBeforeAllocating;
};

std::vector<InputCase> InputTable();
