// make_qg3 OUT.qg3 WIDTH HEIGHT — writes a gradient QG3 picture.
#include "tests/kit/picture_maker.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_qg3 OUT.qg3 WIDTH HEIGHT\n");
        return 2;
    }
    // strtoul yields 0 for text that is no number, so such an argument is refused below as a zero
    // size.
    unsigned long width = std::strtoul(argv[2], nullptr, 10);
    unsigned long height = std::strtoul(argv[3], nullptr, 10);
    if (width == 0 || height == 0 || width > 0xFFFFFFFFul || height > 0xFFFFFFFFul) {
        std::fprintf(stderr, "make_qg3: width and height must be 1 to 4294967295\n");
        return 2;
    }
    // The casts lose nothing after the check above; a failed write exits with 1, apart from the
    // usage errors' 2.
    if (!WriteGradientQg3(argv[1], static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height))) {
        std::fprintf(stderr, "make_qg3: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
