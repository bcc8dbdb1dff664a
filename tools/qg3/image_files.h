// PNG and BMP through Debian's stb headers: the one image library that both
// builds compile from the same source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "tools/qg3/files.h"
#include "tools/qg3/progress.h"

struct FreeImage {
    void operator()(unsigned char* pixels) const;
};

struct RgbImage {
    std::uint32_t width;
    std::uint32_t height;
    std::unique_ptr<unsigned char, FreeImage> rgb; // 3 bytes a pixel, top row first
};

// Reads the PNG or BMP picture in `f` as 8-bit RGB, any transparency
// dropped. Its size is checked against the module's limits and the
// library's before its pixels are allocated. Reading is the first half of
// `progress`.
RgbImage LoadRgb(std::FILE* f, ProgressShare& progress);

// Writes width × height 8-bit RGB pixels as a PNG file.
void WritePng(const unsigned char* rgb, std::uint32_t width, std::uint32_t height,
              OutputFile& out);
