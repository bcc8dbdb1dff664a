// PNG read into RGB565.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/picture.h"
#include "imageio/progress_sink.h"

// Reads the PNG file in `bytes` (whose chunks CheckPngChunks has passed) as
// RGB565, each channel rounded from its full precision, transparency
// dropped; its size is checked against `maxPixels` before its pixels are
// allocated; its rows are counted in `progress`. Fails with "damaged PNG: " and
// the reason.
Picture ReadPng(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels,
                const ProgressPart& progress);
