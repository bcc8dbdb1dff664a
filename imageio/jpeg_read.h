// JPEG read into RGB565.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/picture.h"
#include "imageio/progress_sink.h"

// Reads the JPEG file in `bytes` as RGB565, each channel rounded to the
// nearest value; its size is checked against `maxPixels` before its pixels
// are allocated; its rows are counted in `progress`. Data the decoder has
// to guess at is refused: fails with "damaged JPEG: " and the reason.
Picture ReadJpeg(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels,
                const ProgressPart& progress);
