// The chunks of a PNG file: walked by our own code before a codec sees
// them, and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "imageio/byte_sink.h"

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Walks the chunks of a PNG file: fails unless it starts with a 13-byte
// IHDR, ends with IEND, and every chunk is whole with a matching checksum.
void CheckPngChunks(const unsigned char* bytes, std::size_t size);

// The data of the first chunk of `type` in a PNG file whose chunks
// CheckPngChunks has passed; none if it has none.
struct ChunkData {
    const unsigned char* data;
    std::size_t size;
};
std::optional<ChunkData> FindPngChunk(const unsigned char* bytes, std::size_t size,
                                      const char* type);

// Writes a chunk of `type` (four letters) whose data are the `length` bytes
// at `data`, with its length before and its checksum after.
void WriteChunk(ByteSink& out, const char* type, const unsigned char* data, std::uint32_t length);
