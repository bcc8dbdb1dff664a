// The inputs every fuzz target starts from: whole pictures of many shapes,
// the same pictures cut short, headers with one field wrong, and headers
// whose sizes overflow or are merely too large. The fuzzers mutate these;
// the regression test replays them through every check.
#pragma once

#include <string>
#include <vector>

struct Seed {
    std::string name;
    std::vector<unsigned char> bytes;
};

std::vector<Seed> SeedCorpus();
