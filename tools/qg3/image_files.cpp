/*
 * Reads PNG and BMP files into 8-bit RGB and writes RGB as PNG, with stb_image built for just
 * those two formats. LoadRgb runs stb twice through callbacks on a Reader that counts bytes and
 * records stdio errors. The first run reads the header alone. After the size checks and a rewind,
 * the second run decodes the pixels. WritePng gives stb a callback that passes each encoded block
 * to an OutputFile and holds any Failure until stb returns.
 */
#include "tools/qg3/image_files.h"

#include <climits>
#include <string>

#include "format/bitmap.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb_image.h>
#include <stb_image_write.h>

// The deleter for RgbImage's pixels: stb allocated them, so stb frees them.
void FreeImage::operator()(unsigned char* pixels) const
{
    stbi_image_free(pixels);
}

namespace {

// Holds the state that the three stb callbacks share through their user pointer. Once a read or
// seek has failed, failed stays true, so an I/O error can be told apart from a decoding error.
struct Reader {
    std::FILE* file;
    ProgressShare* progress; // null while only the header is looked at
    double length;
    std::uint64_t read;
    bool failed;
};

int ReadSome(void* user, char* data, int size)
{
    auto* r = static_cast<Reader*>(user);
    std::size_t got = std::fread(data, 1, static_cast<std::size_t>(size), r->file);
    r->failed = r->failed || std::ferror(r->file) != 0;
    r->read += got;
    if (r->progress != nullptr) {
        // Reading fills the first half of the share: with 999 bytes in the file, length is 1000,
        // and 500 bytes read reach 0.25.
        r->progress->Reach(0.5 * static_cast<double>(r->read) / r->length);
    }
    return static_cast<int>(got);
}

void Skip(void* user, int n)
{
    auto* r = static_cast<Reader*>(user);
    r->failed = r->failed || std::fseek(r->file, n, SEEK_CUR) != 0;
}

int AtEnd(void* user)
{
    return std::feof(static_cast<Reader*>(user)->file);
}

constexpr stbi_io_callbacks kCallbacks = {ReadSome, Skip, AtEnd};

std::string Size(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

} // namespace

RgbImage LoadRgb(std::FILE* f, ProgressShare& progress)
{
    // One is added to the length so that an empty file does not divide by zero.
    Reader reader{f, nullptr, static_cast<double>(FileLength(f)) + 1, 0, false};
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_callbacks(&kCallbacks, &reader, &width, &height, &channels) == 0) {
        if (reader.failed) {
            throw Failure("cannot read: " + ErrnoText());
        }
        throw Failure("not a PNG or BMP picture");
    }
    // The QG3 file must be one the module can decode, and the library holds
    // the RGB pixels in an int's count of bytes; both are checked on the
    // header's word alone, before anything is allocated for the pixels.
    PixelLayout layout{};
    if (!GetPixelLayout(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                        &layout) ||
        3 * std::uint64_t(static_cast<std::uint32_t>(width)) * static_cast<std::uint32_t>(height) >
            INT_MAX) {
        throw Failure("too large to encode: " + Size(width, height));
    }
    // Progress is reported only from here on, so the header pass above reports nothing.
    reader.progress = &progress;
    // The header pass has already consumed bytes, so stb must start again from the first one.
    SeekTo(f, 0);
    unsigned char* rgb = stbi_load_from_callbacks(&kCallbacks, &reader, &width, &height,
                                                  &channels, 3);
    if (rgb == nullptr) {
        if (reader.failed) {
            throw Failure("cannot read: " + ErrnoText());
        }
        std::string why = stbi_failure_reason();
        if (why == "outofmem") {
            throw Failure("not enough memory for " + Size(width, height));
        }
        throw Failure("damaged picture: " + why);
    }
    return RgbImage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                    std::unique_ptr<unsigned char, FreeImage>(rgb)};
}

namespace {

struct PngSink {
    OutputFile* out;
    std::string error; // the first failure, thrown once the library returns
};

void WriteSome(void* context, void* data, int size)
{
    auto* sink = static_cast<PngSink*>(context);
    // After a failure, later writes are dropped, so only the first error is kept.
    if (!sink->error.empty()) {
        return;
    }
    try {
        sink->out->Write(data, static_cast<std::size_t>(size));
    } catch (const Failure& failure) {
        // Nothing may be thrown through the library's C code.
        sink->error = failure.what();
    }
}

} // namespace

void WritePng(const unsigned char* rgb, std::uint32_t width, std::uint32_t height,
              OutputFile& out)
{
    PngSink sink{&out, {}};
    int ok = stbi_write_png_to_func(WriteSome, &sink, static_cast<int>(width),
                                    static_cast<int>(height), 3, rgb, static_cast<int>(3 * width));
    // The sink's error is checked first; a failure from stb without one is taken as running out of
    // memory.
    if (!sink.error.empty()) {
        throw Failure(sink.error);
    }
    if (ok == 0) {
        throw Failure("not enough memory for " + std::to_string(width) + " x " +
                      std::to_string(height));
    }
}
