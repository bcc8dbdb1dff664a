/*
 * Walks the chunk structure of a PNG held in memory. CheckPngChunks verifies every chunk from the
 * signature up to IEND, covering length, checksum and IHDR first, and refuses the file at the
 * first problem with a reason. FindPngChunk then finds a chunk by type with bounds checks only,
 * stopping at IEND. Both step from chunk to chunk by 12 bytes of length, type and CRC plus the
 * data length.
 */
#include "tools/qg3/png_chunks.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "tools/qg3/big_endian.h"
#include "tools/qg3/failure.h"

namespace {

std::uint32_t Crc32(const unsigned char* p, std::size_t n)
{
    // The 256-entry table is built once, on first use, by running the bitwise CRC-32 over each
    // byte value; lookups then handle one byte a step.
    static const auto table = [] {
        struct Table {
            std::uint32_t entries[256];
        } t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t.entries[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c = table.entries[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

} // namespace

void CheckPngChunks(const unsigned char* p, std::size_t size)
{
    std::size_t at = sizeof kPngSignature;
    bool first = true;
    for (;;) {
        // Every chunk needs at least 12 bytes; stopping exactly at a chunk boundary means IEND
        // never came.
        if (size - at < 12) {
            throw Failure("PNG ends early: " + std::string(at == size ? "no IEND chunk" :
                                                                         "inside a chunk"));
        }
        std::uint32_t length = Load32Big(p + at);
        std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
        // Comparing the length with the remaining room, rather than adding to `at`, cannot
        // overflow; 2^31 - 1 is PNG's limit on chunk lengths.
        if (length > 0x7FFFFFFFu || length > size - at - 12) {
            throw Failure("PNG ends early: inside its " + type + " chunk");
        }
        // The CRC covers type and data, not the length field.
        if (Crc32(p + at + 4, 4 + std::size_t{length}) != Load32Big(p + at + 8 + length)) {
            throw Failure("PNG chunk " + type + " is damaged: its checksum does not match");
        }
        // This test comes after the checksum, so a damaged first chunk is reported as damaged
        // rather than as a missing header.
        if (first && (type != "IHDR" || length != 13)) {
            throw Failure("PNG does not start with its header chunk");
        }
        first = false;
        at += 12 + std::size_t{length};
        if (type == "IEND") {
            return; // what follows is not the picture's
        }
    }
}

std::optional<ChunkData> FindPngChunk(const unsigned char* p, std::size_t size, const char* type)
{
    for (std::size_t at = sizeof kPngSignature; size - at >= 12;) {
        const std::uint32_t length = Load32Big(p + at);
        if (length > size - at - 12) {
            break;
        }
        if (std::memcmp(p + at + 4, type, 4) == 0) {
            return ChunkData{p + at + 8, length};
        }
        if (std::memcmp(p + at + 4, "IEND", 4) == 0) {
            break;
        }
        at += 12 + std::size_t{length};
    }
    return std::nullopt;
}
