// The header test's verdicts and their words, for the Pillow plugin's test,
// which holds the plugin's reasons to them. Prints every verdict as
// "verdict NUMBER TEXT", then for each argument (a header in hex) the
// verdict on its bytes as "judged NUMBER TEXT".
//
//   header_verdicts [HEX...]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/qg3.h"

int main(int argc, char** argv)
{
    // The verdicts are numbered from 0 with no gaps; the first number
    // without words of its own is past the last.
    const std::string unknown = HeaderVerdictText(static_cast<HeaderVerdict>(255));
    for (unsigned v = 0; v < 255; ++v) {
        const char* text = HeaderVerdictText(static_cast<HeaderVerdict>(v));
        if (unknown == text) {
            break;
        }
        std::printf("verdict %u %s\n", v, text);
    }
    for (int i = 1; i < argc; ++i) {
        std::vector<unsigned char> bytes;
        for (const char* p = argv[i]; p[0] != '\0' && p[1] != '\0'; p += 2) {
            unsigned byte = 0;
            if (std::sscanf(p, "%2x", &byte) != 1) {
                std::fprintf(stderr, "not hex: %s\n", argv[i]);
                return 2;
            }
            bytes.push_back(static_cast<unsigned char>(byte));
        }
        HeaderVerdict v = JudgeHeader(bytes.data(), bytes.size());
        std::printf("judged %u %s\n", static_cast<unsigned>(v), HeaderVerdictText(v));
    }
    return 0;
}
