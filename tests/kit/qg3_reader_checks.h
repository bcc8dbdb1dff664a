// The rules qg3's picture readers keep whatever bytes they are handed: PNG,
// JPEG and BMP reading either gives a picture of the size it claims, within
// the limit, or fails with a reason; QG3 bytes that decode make a PNG that
// reads back to exactly the file's pixels, and a BMP of the module's size.
// The fuzzer checks every input it tries; the native suite replays every
// input that once broke a rule.
#pragma once

#include <cstddef>
#include <string>

// "" when every rule held, or the first that broke.
std::string CheckQg3Readers(const unsigned char* data, std::size_t size);
