// QG3 pixels written as an 8-bit RGB PNG file.
#pragma once

#include <cstdint>

#include "imageio/byte_sink.h"
#include "imageio/progress_sink.h"
#include "imageio/qg3_file.h"

struct PngSettings {
    PngColours colours = PngColours::Exact;
    bool fast = false; // quicker, larger output
    unsigned threads = 1; // that may share the compression of one picture
};

// Writes the `width` × `height` RGB565 pixels at `pixels` (a QG3 file's
// rows) as an 8-bit RGB PNG file.
void WritePng(const unsigned char* pixels, std::uint32_t width, std::uint32_t height,
              const PngSettings& settings, ByteSink& out, const ProgressPart& progress);
