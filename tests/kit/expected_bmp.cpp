// expected_bmp IN.qg3 OUT.bmp — writes the BMP file a host should make of a
// complete QG3 picture, for the scripts that check what a host wrote.
#include "tests/kit/expected.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: expected_bmp IN.qg3 OUT.bmp\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    Bytes qg3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (qg3.size() < 16) {
        std::fprintf(stderr, "expected_bmp: %s is no QG3 picture\n", argv[1]);
        return 1;
    }
    Bytes bmp = ExpectedBmpFile(qg3);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    return out ? 0 : 1;
}
