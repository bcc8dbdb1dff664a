// Deflate streams compressed apart and joined must inflate, as one stream,
// to their inputs one after another.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "tests/kit/raw_deflate.h"
#include "imageio/deflate_join.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Compress(const Bytes& input, int level)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, input.size()) + kDeflateOpeningBytes);
    out.resize(libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

Bytes Noise(std::size_t size, std::uint32_t seed)
{
    Bytes out(size);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    return out;
}

// Words of a small vocabulary in a random order: deflate makes dynamic
// blocks of it, several of them at this size.
Bytes Words(std::size_t size)
{
    static const char* const kWords[] = {"row ", "filter ", "piece ", "green ", "the ",
                                         "deflate ", "stream ", "of ", "bits ", "and "};
    Bytes out;
    Bytes pick = Noise(size, 7);
    for (std::size_t i = 0; out.size() < size; ++i) {
        std::string word = kWords[pick[i] % 10];
        out.insert(out.end(), word.begin(), word.end());
    }
    out.resize(size);
    return out;
}

// Joins the inputs, each compressed on its own, and inflates the whole.
void ExpectJoinInflates(const std::vector<Bytes>& inputs, int level)
{
    Bytes joined;
    Bytes whole;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Bytes piece = Compress(inputs[i], level);
        ASSERT_FALSE(piece.empty());
        if (i + 1 < inputs.size()) {
            std::optional<DeflateTail> tail = FindDeflateTail(piece.data(), piece.size());
            ASSERT_TRUE(tail) << "piece " << i;
            std::size_t size = piece.size();
            piece.resize(size + kDeflateOpeningBytes);
            piece.resize(OpenDeflateEnd(piece.data(), size, *tail));
        }
        joined.insert(joined.end(), piece.begin(), piece.end());
        whole.insert(whole.end(), inputs[i].begin(), inputs[i].end());
    }
    std::optional<Bytes> inflated = InflateRaw(joined.data(), joined.size(), whole.size());
    ASSERT_TRUE(inflated) << "zlib finds the joined stream damaged or unfinished";
    ASSERT_EQ(*inflated, whole);
}

TEST(DeflateJoin, EveryKindOfBlockEndsAPieceThatTheNextContinues)
{
    // Stored blocks (noise does not compress, one byte is not worth it),
    // fixed codes (a short, repetitive text), several dynamic blocks
    // (words), long matches (zeros), and nothing.
    std::string repeated;
    for (int i = 0; i < 22; ++i) {
        repeated += "the ";
    }
    const std::vector<Bytes> inputs = {Bytes(repeated.begin(), repeated.end()),
                                       Noise(300000, 1),
                                       Words(2000000),
                                       Bytes(1000000, 0),
                                       Bytes{},
                                       Words(70000),
                                       Bytes{'z'}};
    for (int level : {1, 6, 7, 12}) {
        SCOPED_TRACE("level " + std::to_string(level));
        ExpectJoinInflates(inputs, level);
    }
}

TEST(DeflateJoin, PiecesEndingAtEveryBitOfAByteJoin)
{
    // Runs of distinct bytes, too short to be stored as they are, too
    // varied to hold a match: each added byte moves the end by some bits.
    std::vector<Bytes> inputs;
    for (unsigned length = 56; length <= 112; ++length) {
        Bytes input;
        for (unsigned i = 0; i < length; ++i) {
            input.push_back(static_cast<unsigned char>(255 - i));
        }
        inputs.push_back(input);
    }
    std::vector<bool> seen(8, false);
    for (const Bytes& input : inputs) {
        Bytes piece = Compress(input, 6);
        std::optional<DeflateTail> tail = FindDeflateTail(piece.data(), piece.size());
        ASSERT_TRUE(tail);
        seen[tail->endBit % 8] = true;
    }
    EXPECT_EQ(seen, std::vector<bool>(8, true));
    ExpectJoinInflates(inputs, 6);
}

TEST(DeflateJoin, AStoredBlockThatEndsTheDataIsWalkedToItsEnd)
{
    // A final stored block of four bytes, as libdeflate stores a short
    // piece. Skipping its data took the last 64 bits at once, a shift of the
    // 64-bit buffer by 64 (undefined; the fuzzer found it).
    const Bytes stored = {0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b', 'c', 'd'};
    std::optional<DeflateTail> tail = FindDeflateTail(stored.data(), stored.size());
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->lastBlockBit, 0u);
    EXPECT_EQ(tail->endBit, 72u);
    ExpectJoinInflates({Bytes{'a', 'b', 'c', 'd'}, Bytes(5000, 'e')}, 12);
}

TEST(DeflateJoin, DamagedStreamsHaveNoTail)
{
    Bytes good = Compress(Words(500000), 6);
    Bytes cut(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes reserved = {0x07}; // a final block of the reserved type 3
    Bytes badStored = {0x01, 0x05, 0x00, 0x05, 0x00}; // lengths that disagree
    for (const Bytes* stream : {&cut, &trailing, &reserved, &badStored}) {
        EXPECT_FALSE(FindDeflateTail(stream->data(), stream->size()))
            << "stream of " << stream->size() << " bytes";
    }
    EXPECT_TRUE(FindDeflateTail(good.data(), good.size()));
}

} // namespace
