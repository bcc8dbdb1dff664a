/*
 * Walks, searches and writes PNG chunks, each a 4-byte big-endian length, a 4-byte type, the data
 * and a CRC-32 of type and data. CheckPngChunks proves the whole chain before a codec sees it,
 * FindPngChunk walks the same layout without checksums, and WriteChunk builds it.
 */
#include "imageio/png_chunks.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <libdeflate.h>

#include "imageio/big_endian.h"
#include "imageio/failure.h"

namespace {

// The checksum a chunk ends with: the CRC-32 of its type and its data.
std::uint32_t ChunkCrc(const unsigned char* type, const unsigned char* data, std::uint32_t length)
{
    const std::uint32_t crc = libdeflate_crc32(0, type, 4);
    // libdeflate takes a null buffer, as an empty chunk may pass, for a
    // request for its start value.
    return length == 0 ? crc : libdeflate_crc32(crc, data, length);
}

} // namespace

void CheckPngChunks(const unsigned char* p, std::size_t size)
{
    std::size_t at = sizeof kPngSignature;
    bool first = true;
    for (;;) {
        // Each step adds 12 + length bytes already known to fit, so size - at cannot wrap once at
        // starts within the file.
        if (size - at < 12) {
            throw Failure("PNG ends early: " + std::string(at == size ? "no IEND chunk" :
                                                                         "inside a chunk"));
        }
        std::uint32_t length = Load32Big(p + at);
        std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
        // Comparing with what remains, not adding to at, keeps a huge length from overflowing; PNG
        // allows at most 2^31 - 1.
        if (length > 0x7FFFFFFFu || length > size - at - 12) {
            throw Failure("PNG ends early: inside its " + type + " chunk");
        }
        if (ChunkCrc(p + at + 4, p + at + 8, length) != Load32Big(p + at + 8 + length)) {
            throw Failure("PNG chunk " + type + " is damaged: its checksum does not match");
        }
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
    // The type is compared before IEND, so asking for "IEND" finds it; no chunk after IEND is ever
    // found.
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

void WriteChunk(ByteSink& out, const char* type, const unsigned char* data, std::uint32_t length)
{
    unsigned char head[8];
    Store32Big(head, length);
    std::memcpy(head + 4, type, 4);
    unsigned char tail[4];
    // The checksum covers the type bytes as copied into head, with the data.
    Store32Big(tail, ChunkCrc(head + 4, data, length));
    out.Write(head, sizeof head);
    out.Write(data, length);
    out.Write(tail, sizeof tail);
}
