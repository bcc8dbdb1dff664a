// What the command line asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/qg3/picture.h"
#include "tools/qg3/png_write.h"
#include "tools/qg3/qg3_file.h"

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string output; // -o: a file for one input, a folder for many; empty: beside each
    std::optional<OutputFormat> format;
    PngSettings png;
    unsigned jobs = 0; // files converted at once; 0 for one per core
    bool quiet = false;
    bool force = false;
    bool asStored = false; // encode: rows as stored, whatever EXIF says of them
    std::uint64_t maxPixels = kDefaultMaxPixels;
};
