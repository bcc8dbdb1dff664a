#include "tests/kit/seed_corpus.h"

#include "tests/kit/input_table.h"
#include "tests/kit/picture_maker.h"

#include <cctype>
#include <cstdint>

namespace {

// A file name from a row's name: letters and digits, the rest dashes.
std::string FileName(const std::string& name)
{
    std::string out;
    for (char c : name) {
        bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (plain || (!out.empty() && out.back() != '-')) {
            out += plain ? c : '-';
        }
    }
    while (!out.empty() && out.back() == '-') {
        out.pop_back();
    }
    return out;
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
        seeds.push_back({"picture-" + std::to_string(s[0]) + "x" + std::to_string(s[1]),
                         GradientQg3(s[0], s[1])});
    }
    for (const InputCase& row : InputTable()) {
        seeds.push_back({FileName(row.name), row.bytes});
    }
    return seeds;
}
