// Writes the project's table of hostile inputs (tests/kit/input_table.h) as
// files, for the tests of programs that take files rather than calls: the
// thumbnailer and the Python plugin. Each case becomes DIR/NN.qg3, and
// DIR/cases.tsv lists, one line per case: file name, what the module's
// GetPicture answers for it (0: a whole picture, -1: no QG3 picture, 4: no
// room, 6: cut short), and the case's name.
//
//   dump_input_table DIR
#include <cstdio>
#include <string>

#include "tests/kit/input_table.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dump_input_table DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::FILE* list = std::fopen((dir + "/cases.tsv").c_str(), "w");
    if (list == nullptr) {
        std::perror(dir.c_str());
        return 1;
    }
    int n = 0;
    for (const InputCase& c : InputTable()) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.qg3", n++);
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        if (f == nullptr || std::fwrite(c.bytes.data(), 1, c.bytes.size(), f) != c.bytes.size() ||
            std::fclose(f) != 0) {
            std::perror(name);
            return 1;
        }
        std::fprintf(list, "%s\t%d\t%s\n", name, c.picture, c.name.c_str());
    }
    return std::fclose(list) == 0 ? 0 : 1;
}
