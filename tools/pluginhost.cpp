// pluginhost — loads a picture plug-in as a viewer does and decodes one file.
//
//   pluginhost PLUGIN PICTURE [OUT.bmp [OUT.png]]
//
// Prints the plug-in's information strings, what IsSupported and
// GetPictureInfo say about PICTURE, then decodes it with GetPicture and
// writes the bitmap it hands over. Exit status: 0 decoded, 1 the plug-in
// refused or failed, 2 bad usage or the plug-in could not be loaded, 3 an
// output file could not be written.
#include "format/bitmap.h"
#include "format/rgb565.h"
#include "plugin/exports.h"
#include "tools/plugin_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8
#include <stb_image_write.h>

namespace {

const char* InWords(int result)
{
    switch (result) {
    case kResultOk:
        return "ok";
    case kResultNotQg3:
        return "not a QG3 picture";
    case kResultNoMemory:
        return "out of memory";
    case kResultReadError:
        return "file cannot be read";
    default:
        return "unknown error";
    }
}

void PrintPluginInfo(const PluginExports& plugin)
{
    char text[512];
    if (plugin.getPluginInfo(0, text, sizeof text) > 0) {
        std::printf("interface       %s\n", text);
    }
    if (plugin.getPluginInfo(1, text, sizeof text) > 0) {
        std::printf("about           %s\n", text);
    }
    // Then pairs of a file-name pattern and the name of its file type.
    for (int index = 2; plugin.getPluginInfo(index, text, sizeof text) > 0; index += 2) {
        char type[512] = "";
        plugin.getPluginInfo(index + 1, type, sizeof type);
        std::printf("pattern         %s (%s)\n", text, type);
    }
}

// What a bitmap's header block says about the rows that follow it.
struct DibLayout {
    std::uint32_t headerBytes; // the header with its colour table or masks
    std::uint32_t stride;
    std::uint32_t rows;
    bool bottomUp;
};

bool Describe(const BITMAPINFOHEADER& h, DibLayout* layout)
{
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == -2147483647 - 1) {
        return false;
    }
    std::uint32_t colours = h.biClrUsed;
    if (h.biBitCount <= 8 && colours == 0) {
        colours = 1u << h.biBitCount;
    }
    std::uint32_t masks = (h.biCompression == BI_BITFIELDS && h.biSize == 40) ? 12 : 0;
    const std::uint64_t stride = BitmapStride(static_cast<std::uint32_t>(h.biWidth), h.biBitCount);
    if (stride > 0xFFFFFFFFu) {
        return false;
    }
    layout->headerBytes = h.biSize + masks + 4 * colours;
    layout->stride = static_cast<std::uint32_t>(stride);
    layout->bottomUp = h.biHeight > 0;
    layout->rows = static_cast<std::uint32_t>(h.biHeight > 0 ? h.biHeight : -h.biHeight);
    return true;
}

bool WriteBmp(const char* path, const unsigned char* header, const DibLayout& layout,
              const unsigned char* pixels)
{
    const std::uint64_t rowBytes = std::uint64_t{layout.stride} * layout.rows;
    unsigned char fileHeader[kBmpFileHeaderSize];
    if (!StoreBmpFileHeader(fileHeader, layout.headerBytes, rowBytes)) {
        return false;
    }
    // The pixel block holds them all (Decode made sure), so they fit a size_t.
    const auto pixelBytes = static_cast<std::size_t>(rowBytes);
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(fileHeader, 1, sizeof fileHeader, f) == sizeof fileHeader &&
              std::fwrite(header, 1, layout.headerBytes, f) == layout.headerBytes &&
              std::fwrite(pixels, 1, pixelBytes, f) == pixelBytes;
    return std::fclose(f) == 0 && ok;
}

// 8-bit RGB from the bitmap, top row first, for the depths a plug-in of
// true-colour pictures hands over: 16 (RGB555), 24 and 32 bits.
bool WritePng(const char* path, const BITMAPINFOHEADER& h, const DibLayout& layout,
              const unsigned char* pixels)
{
    if (h.biCompression != BI_RGB || (h.biBitCount != 16 && h.biBitCount != 24 && h.biBitCount != 32)) {
        std::fprintf(stderr, "pluginhost: no PNG for a %u-bit bitmap of this kind\n", h.biBitCount);
        return false;
    }
    auto width = static_cast<std::uint32_t>(h.biWidth);
    std::vector<unsigned char> rgb(std::size_t{width} * layout.rows * 3);
    for (std::uint32_t y = 0; y < layout.rows; ++y) {
        std::uint32_t source = layout.bottomUp ? layout.rows - 1 - y : y;
        const unsigned char* in = pixels + std::size_t{source} * layout.stride;
        unsigned char* out = &rgb[std::size_t{y} * width * 3];
        for (std::uint32_t x = 0; x < width; ++x, out += 3) {
            if (h.biBitCount == 16) {
                // RGB555: five bits each, the top bit unused.
                const std::uint32_t p = in[2 * x] | in[2 * x + 1] << 8;
                out[0] = Widen5To8(p >> 10);
                out[1] = Widen5To8(p >> 5);
                out[2] = Widen5To8(p);
            } else {
                const unsigned char* bgr = in + x * (h.biBitCount / 8u);
                out[0] = bgr[2];
                out[1] = bgr[1];
                out[2] = bgr[0];
            }
        }
    }
    return stbi_write_png(path, h.biWidth, static_cast<int>(layout.rows), 3, rgb.data(),
                          static_cast<int>(width * 3)) != 0;
}

int Decode(const PluginExports& plugin, const char* picture, const char* bmpPath, const char* pngPath)
{
    HGLOBAL headerBlock = nullptr;
    HGLOBAL pixelBlock = nullptr;
    int result = plugin.getPicture(picture, 0, 0, &headerBlock, &pixelBlock, nullptr, 0);
    std::printf("GetPicture      %d (%s)\n", result, InWords(result));
    if (result != kResultOk) {
        return 1;
    }
    int status = 0;
    const auto* header = static_cast<const unsigned char*>(GlobalLock(headerBlock));
    const auto* pixels = static_cast<const unsigned char*>(GlobalLock(pixelBlock));
    BITMAPINFOHEADER info;
    std::memcpy(&info, header, sizeof info);
    DibLayout layout{};
    if (!Describe(info, &layout) || layout.headerBytes > GlobalSize(headerBlock) ||
        std::uint64_t{layout.stride} * layout.rows > GlobalSize(pixelBlock)) {
        std::fprintf(stderr, "pluginhost: the plug-in handed over an inconsistent bitmap\n");
        status = 1;
    } else {
        std::printf("bitmap          %ld x %ld, %u bits, %s\n", static_cast<long>(info.biWidth),
                    static_cast<long>(layout.rows), info.biBitCount,
                    layout.bottomUp ? "bottom-up" : "top-down");
        if (bmpPath != nullptr) {
            bool ok = WriteBmp(bmpPath, header, layout, pixels);
            std::printf("wrote           %s%s\n", bmpPath, ok ? "" : " FAILED");
            status = ok ? status : 3;
        }
        if (pngPath != nullptr) {
            bool ok = WritePng(pngPath, info, layout, pixels);
            std::printf("wrote           %s%s\n", pngPath, ok ? "" : " FAILED");
            status = ok ? status : 3;
        }
    }
    GlobalUnlock(pixelBlock);
    GlobalUnlock(headerBlock);
    // The blocks are the host's now; it frees them as any movable block.
    GlobalFree(pixelBlock);
    GlobalFree(headerBlock);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: pluginhost PLUGIN PICTURE [OUT.bmp [OUT.png]]\n");
        return 2;
    }
    PluginExports plugin{};
    std::string why;
    if (LoadPlugin(argv[1], &plugin, &why) == nullptr) {
        std::fprintf(stderr, "pluginhost: %s\n", why.c_str());
        return 2;
    }
    PrintPluginInfo(plugin);

    const char* picture = argv[2];
    // A viewer asks with the first bytes of the file it already read...
    std::vector<char> start(2048, 0);
    if (std::FILE* f = std::fopen(picture, "rb")) {
        start.resize(std::fread(start.data(), 1, start.size(), f));
        std::fclose(f);
    }
    start.resize(2048, 0);
    int byMemory = plugin.isSupported(picture, reinterpret_cast<std::uintptr_t>(start.data()));
    // ...or with a handle of its own, when the plug-in reads by the name.
    int byName = plugin.isSupported(picture, 0);
    std::printf("IsSupported     %d from its first bytes, %d by its name\n", byMemory, byName);

    PictureInfo info{};
    int result = plugin.getPictureInfo(picture, 0, 0, &info);
    std::printf("GetPictureInfo  %d (%s)", result, InWords(result));
    if (result == kResultOk) {
        std::printf(": %ld x %ld, %d bits", static_cast<long>(info.width), static_cast<long>(info.height),
                    info.bitDepth);
    }
    std::printf("\n");
    if (byName == 0 && byMemory == 0) {
        return 1;
    }
    return Decode(plugin, picture, argc > 3 ? argv[3] : nullptr, argc > 4 ? argv[4] : nullptr);
}
