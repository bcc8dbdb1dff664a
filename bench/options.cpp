/*
 * Reads the shared command line: a comma-separated list of WxH sizes, and "--name=value" options
 * that are looked up but left in argv.
 */
#include "bench/options.h"

#include <cstdio>
#include <cstring>

bool ParseSizes(const std::string& text, std::vector<PictureSize>* sizes)
{
    // Cleared first; on failure the list may still hold the items parsed before the bad one.
    sizes->clear();
    std::size_t at = 0;
    // Using <= makes empty text or a trailing comma produce an empty item, which fails to parse;
    // e.g. "640x480," returns false.
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        unsigned long width = 0;
        unsigned long height = 0;
        char extra = 0;
        // The trailing %c catches extra text: "640x480p" matches 3 fields and is rejected.
        if (std::sscanf(item.c_str(), "%lux%lu%c", &width, &height, &extra) != 2 || width == 0 ||
            height == 0 || width > 0xFFFFFFFFul || height > 0xFFFFFFFFul) {
            return false;
        }
        sizes->push_back({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return !sizes->empty();
}

bool TakeOption(int argc, char** argv, int first, const char* name, std::string* value)
{
    std::string prefix = std::string("--") + name + "=";
    for (int i = first; i < argc; ++i) {
        // The first match wins, and argv is left unchanged.
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            *value = argv[i] + prefix.size();
            return true;
        }
    }
    return false;
}
