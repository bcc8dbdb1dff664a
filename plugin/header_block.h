// The block the bitmap header goes in, as hosts of this kind expect it.
#pragma once

#include <cstdint>

// The header block is allocated this large. The header takes its first 40
// bytes; no colour table or masks follow a 16-bit BI_RGB header, so the
// rest is zeros.
constexpr std::uint32_t kHeaderBlockSize = 480;

// Writes a whole header block of kHeaderBlockSize bytes: the header, then
// zeros. A fresh block holds whatever the heap held before, and a viewer
// that saves the bitmap would write that into a file someone may share.
void FillHeaderBlock(void* block, std::uint32_t width, std::uint32_t height);
