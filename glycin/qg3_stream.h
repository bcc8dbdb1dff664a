// A QG3 picture read from the stream glycin hands a loader (a socket that
// glycin feeds from the file in another thread) and widened to 8-bit RGB
// straight into the shared memory glycin then maps: no copy of the file and
// none of the pixels is kept on the way. Nothing past the last row is read.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "format/qg3.h"
#include "glycin/unique_fd.h"

// Why a picture did not load, in the three kinds glycin tells apart.
enum class Trouble {
    Damaged,     // not a QG3 picture, cut short, or larger than glycin takes
    OutOfMemory, // the pixels would not fit in the address space glycin allows
    Internal,    // the stream itself failed
};

struct LoadError {
    Trouble trouble;
    std::string message;
};

// Reads and judges the 16-byte header. A picture is accepted only at a size
// glycin can take: sizes and row length within its integer types, and pixels
// within its limit of 8 GB a picture.
std::variant<FileHeader, LoadError> ReadPictureHeader(int stream);

// The pixels, one row after another with no padding, in a memfd of
// `stride` × height bytes that glycin may seal.
struct Texture {
    UniqueFd memfd;
    std::uint32_t stride;
};

// Reads the rows that follow the header and widens them. A stream that ends
// before the last row gives an error, never a picture.
std::variant<Texture, LoadError> ReadRows(int stream, std::uint32_t width, std::uint32_t height);
