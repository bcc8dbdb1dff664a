// qg3's deflate joiner under the fuzzer. The input describes up to eight
// pieces (each a slice of the input, repeated, compressed by libdeflate at
// a level of its own): joined, they must inflate to the slices one after
// another. The input itself is also walked as a deflate stream: whatever
// zlib takes as one whole stream, the walk must end where zlib does. A
// broken rule aborts, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <libdeflate.h>

#include "tests/kit/raw_deflate.h"
#include "imageio/deflate_join.h"

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void Broken(const char* rule)
{
    std::fprintf(stderr, "deflate_join: %s\n", rule);
    std::abort();
}

// One compressor a level, made once: making one costs more than its work
// on an input of this size.
libdeflate_compressor* CompressorAt(int level)
{
    static libdeflate_compressor* compressors[13] = {};
    if (compressors[level] == nullptr) {
        compressors[level] = libdeflate_alloc_compressor(level);
        if (compressors[level] == nullptr) {
            Broken("libdeflate refused a level from 1 to 12");
        }
    }
    return compressors[level];
}

Bytes Compress(const Bytes& input, int level)
{
    libdeflate_compressor* c = CompressorAt(level);
    Bytes out(libdeflate_deflate_compress_bound(c, input.size()) + kDeflateOpeningBytes);
    out.resize(libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size()));
    return out;
}

// The input as a stream of its own: where zlib finds one whole stream,
// the walk finds its end at the last byte.
void CheckWalk(const unsigned char* data, std::size_t size)
{
    std::optional<DeflateTail> tail = FindDeflateTail(data, size);
    if (tail && (tail->lastBlockBit >= tail->endBit || (tail->endBit + 7) / 8 != size)) {
        Broken("a tail outside the stream");
    }
    if (!tail && InflateRaw(data, size, std::size_t{1} << 16)) {
        Broken("zlib inflates a whole stream whose end the walk did not find");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    CheckWalk(data, size);
    if (size < 1) {
        return 0;
    }
    // A byte for the count, then two for each piece: its level and how many
    // times its slice is repeated; the rest is cut into equal slices.
    const std::size_t pieces = data[0] % 8 + 1;
    const std::size_t header = 1 + 2 * pieces;
    if (size < header) {
        return 0;
    }
    const std::size_t slice = (size - header) / pieces;
    Bytes joined;
    Bytes whole;
    for (std::size_t i = 0; i < pieces; ++i) {
        const int level = data[1 + 2 * i] % 12 + 1;
        const unsigned repeats = data[2 + 2 * i] % 4 + 1;
        Bytes input;
        const unsigned char* from = data + header + slice * i;
        for (unsigned r = 0; r < repeats; ++r) {
            input.insert(input.end(), from, from + slice);
        }
        Bytes piece = Compress(input, level);
        if (i + 1 < pieces) {
            std::optional<DeflateTail> tail = FindDeflateTail(piece.data(), piece.size());
            if (!tail) {
                Broken("no tail found in libdeflate's own output");
            }
            std::size_t length = piece.size();
            piece.resize(length + kDeflateOpeningBytes);
            piece.resize(OpenDeflateEnd(piece.data(), length, *tail));
        }
        joined.insert(joined.end(), piece.begin(), piece.end());
        whole.insert(whole.end(), input.begin(), input.end());
    }
    if (InflateRaw(joined.data(), joined.size(), whole.size()) != whole) {
        Broken("the joined pieces do not inflate to their inputs one after another");
    }
    return 0;
}
