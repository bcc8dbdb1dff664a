// make_seeds DIR — writes the seed corpus into DIR, one file per seed.
#include "tests/kit/seed_corpus.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        // A wrong argument count exits with 2, apart from the 1 that a failed write gives.
        return 2;
    }
    for (const Seed& seed : SeedCorpus()) {
        // Each seed goes to DIR/<name>.qg3, so seeds sharing a name would overwrite one another.
        std::string path = std::string(argv[1]) + "/" + seed.name + ".qg3";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The null test comes first, so fwrite and fclose never get a null file; fclose is checked
        // because buffered bytes may fail only when flushed.
        if (f == nullptr || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f) != seed.bytes.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
