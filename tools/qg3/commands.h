// The three commands of qg3, each over the files of a batch, with what that
// command alone is asked for.
#pragma once

#include <cstdint>

#include "imageio/picture.h"
#include "imageio/png_write.h"
#include "imageio/qg3_file.h"
#include "tools/qg3/batch.h"

struct DecodeSettings {
    OutputFormat format = OutputFormat::Png;
    PngSettings png; // its threads are RunDecode's to share out
    std::uint64_t maxPixels = kDefaultMaxPixels;
};

struct EncodeSettings {
    bool asStored = false; // rows as stored, whatever EXIF says of them
    std::uint64_t maxPixels = kDefaultMaxPixels;
};

// Each returns the exit status. info prints one line a file on stdout;
// decode and encode report each failure on stderr, one line a file, as
// "qg3: FILE: REASON".
int RunInfo(const Batch& batch);
int RunDecode(const Batch& batch, const DecodeSettings& settings);
int RunEncode(const Batch& batch, const EncodeSettings& settings);
