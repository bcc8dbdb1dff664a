// The command line the benchmark programs share: picture sizes and
// "--name=value" options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PictureSize {
    std::uint32_t width;
    std::uint32_t height;
};

// "640x480,64x262144" into sizes; false on anything else.
bool ParseSizes(const std::string& text, std::vector<PictureSize>* sizes);

// The value of "--name=value" among argv[first..argc), if it is there.
bool TakeOption(int argc, char** argv, int first, const char* name, std::string* value);
