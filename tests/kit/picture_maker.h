// Makes QG3 pictures for the sample, the tests, the fuzz corpus and the
// benchmark, without any picture copied from elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// The pattern of the sample picture: red grows left to right, green top to
// bottom, blue along the diagonal, so that every channel runs through all
// of its values and a wrong shift or mask shows as a broken ramp.
std::uint16_t GradientPixel(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                            std::uint32_t height);

// The 16-byte header of a valid picture.
void MakeQg3Header(std::uint32_t width, std::uint32_t height, unsigned char* out16);

// Writes a complete gradient picture to `path`, one row at a time so that
// large pictures need little memory. False if the file cannot be written.
bool WriteGradientQg3(const char* path, std::uint32_t width, std::uint32_t height);

// A complete gradient picture in memory.
std::vector<unsigned char> GradientQg3(std::uint32_t width, std::uint32_t height);
