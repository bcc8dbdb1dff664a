#include "tests/kit/seed_corpus.h"

#include "tests/kit/picture_maker.h"

#include <cstdint>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Header(std::uint32_t width, std::uint32_t height)
{
    Bytes h(16);
    MakeQg3Header(width, height, h.data());
    return h;
}

std::string Size(std::uint32_t width, std::uint32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

std::vector<Seed> SeedCorpus()
{
    std::vector<Seed> seeds;
    // Odd and even widths (rows with and without padding), one row, one
    // column, and rows long enough for the vector loop and its tail.
    const std::uint32_t shapes[][2] = {{1, 1}, {2, 2}, {3, 1}, {1, 7}, {5, 3},
                                       {8, 2}, {9, 4}, {17, 9}, {33, 3}, {40, 24}};
    for (const auto& s : shapes) {
        seeds.push_back({"picture-" + Size(s[0], s[1]), GradientQg3(s[0], s[1])});
    }

    Bytes whole = GradientQg3(5, 3);
    for (std::size_t cut : {0u, 8u, 15u, 16u, 17u, 26u, 27u, 45u}) {
        seeds.push_back({"cut-" + std::to_string(cut),
                         Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))});
    }
    Bytes trailing = GradientQg3(3, 3);
    trailing.insert(trailing.end(), 64, 0xEE);
    seeds.push_back({"trailing-bytes", trailing});

    const struct {
        const char* name;
        std::size_t at;
        unsigned char value;
    } wrongFields[] = {{"magic", 0, 'G'}, {"version", 2, 2}, {"bit-count", 4, 15},
                       {"width-0", 8, 0}, {"height-0", 12, 0}};
    for (const auto& w : wrongFields) {
        Bytes bad = GradientQg3(2, 2);
        bad[w.at] = w.value;
        if (w.at >= 8) { // a zero size needs all four bytes cleared
            bad[w.at + 1] = bad[w.at + 2] = bad[w.at + 3] = 0;
        }
        seeds.push_back({std::string("wrong-") + w.name, bad});
    }

    // Sizes that overflow 32 bits, and sizes that fit but cannot be had in a
    // 32-bit process, each followed by one short row of pixels.
    const std::uint32_t hostile[][2] = {{0x80000000u, 1}, {0x7FFFFFFFu, 1}, {0x7FFFFFFEu, 1},
                                        {0x8000, 0x10000}, {0x8000, 0x8000}, {0xFFFF, 0x7FFF},
                                        {1, 0x80000000u}, {3, 0x40000000u},
                                        {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const auto& h : hostile) {
        Bytes bytes = Header(h[0], h[1]);
        bytes.resize(16 + 32, 0x5A);
        seeds.push_back({"hostile-" + Size(h[0], h[1]), bytes});
    }
    return seeds;
}
