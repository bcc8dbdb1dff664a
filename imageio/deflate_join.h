// Raw deflate streams compressed apart, made into one: every stream but the
// last loses the final mark on its last block and gains an empty stored
// block, which ends on a byte boundary where the next stream can start.
// This lets a picture's rows be compressed on several threads at once.
#pragma once

#include <cstddef>
#include <optional>

// Where the last block of a raw deflate stream starts and where its
// end-of-block code ends, in bits from the first byte (bits counted from the
// low end of each byte, as deflate packs them).
struct DeflateTail {
    std::size_t lastBlockBit;
    std::size_t endBit;
};

// Walks the blocks of the raw deflate stream in data[0, size), decoding
// their codes without producing output. Nothing when the stream is damaged
// or ends early.
std::optional<DeflateTail> FindDeflateTail(const unsigned char* data, std::size_t size);

// The bytes that OpenDeflateEnd may add.
constexpr std::size_t kDeflateOpeningBytes = 5;

// Makes the complete stream in data[0, size), whose tail is `tail`, one
// that goes on: clears its final mark and adds an empty stored block.
// `data` must have room for kDeflateOpeningBytes more; returns the new size.
std::size_t OpenDeflateEnd(unsigned char* data, std::size_t size, const DeflateTail& tail);
