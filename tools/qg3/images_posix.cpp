// PNG through libpng and JPEG through libjpeg-turbo; PNG is written here,
// its pixel data compressed by libdeflate.
#include "tools/qg3/images.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
// jpeglib.h needs <cstdio> first; jerror.h names the messages.
#include <jerror.h>
#include <libdeflate.h>
#include <png.h>

namespace {

// Both libraries report errors through a callback that must not return;
// it jumps back here, and no C++ object lives between the jump and its
// target. Each stage below allocates nothing of its own: its caller does.
struct Escape {
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 64];
};

// ---- PNG ----

struct PngInput {
    Escape escape;
    const unsigned char* next;
    std::size_t left;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message)
{
    auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(input->escape.message, sizeof input->escape.message, "%s",
                  message != nullptr && *message != '\0' ? message : "damaged");
    std::longjmp(input->escape.jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadPngBytes(png_structp png, png_bytep to, png_size_t count)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (count > input->left) {
        png_error(png, "ends early");
    }
    std::memcpy(to, input->next, count);
    input->next += count;
    input->left -= count;
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngInput input{};
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct PngShape {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int passes;
    std::size_t rowBytes;
};

// Reads the header and asks for 8- or 16-bit RGB rows. False on an error.
bool StartPng(PngReader& r, PngShape* shape)
{
    if (setjmp(r.input.escape.jump) != 0) {
        return false;
    }
    png_set_read_fn(r.png, &r.input, ReadPngBytes);
    // A checksum that does not match is an error in every chunk.
    png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // The pixel limit decides sizes, not the library's default of a million a side.
    png_set_user_limits(r.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(r.png, r.info);
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(r.png, r.info, &shape->width, &shape->height, &shape->bitDepth, &colourType,
                 &interlace, nullptr, nullptr);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(r.png);
        shape->bitDepth = 8;
    }
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
        if (shape->bitDepth < 8) {
            png_set_expand_gray_1_2_4_to_8(r.png);
            shape->bitDepth = 8;
        }
        png_set_gray_to_rgb(r.png);
    }
    if ((colourType & PNG_COLOR_MASK_ALPHA) != 0) {
        png_set_strip_alpha(r.png);
    }
    shape->passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    shape->rowBytes = png_get_rowbytes(r.png, r.info);
    return true;
}

// Reads the rows into `rows` (one row, or all of them for an interlaced
// picture, whose passes each visit every row), calling `each(y, row)` as a
// row is complete, then the rest of the file up to its end chunk.
template <typename Each>
bool ReadPngRows(PngReader& r, const PngShape& shape, unsigned char* rows, Each& each)
{
    if (setjmp(r.input.escape.jump) != 0) {
        return false;
    }
    bool whole = shape.passes > 1;
    for (int pass = 0; pass < shape.passes; ++pass) {
        for (png_uint_32 y = 0; y < shape.height; ++y) {
            unsigned char* row = whole ? rows + shape.rowBytes * y : rows;
            png_read_row(r.png, row, nullptr);
            if (pass + 1 == shape.passes) {
                each(y, row);
            }
        }
    }
    png_read_end(r.png, nullptr);
    return true;
}

[[noreturn]] void PngFailure(const PngReader& r)
{
    throw Failure(std::string("damaged PNG: ") + r.input.escape.message);
}

// ---- JPEG ----

struct JpegReader {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr monitor{};
    Escape escape{};
    bool created = false;
    ~JpegReader()
    {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
};

JpegReader* ReaderOf(j_common_ptr info)
{
    return static_cast<JpegReader*>(info->client_data);
}

[[noreturn]] void OnJpegError(j_common_ptr info)
{
    info->err->format_message(info, ReaderOf(info)->escape.message);
    std::longjmp(ReaderOf(info)->escape.jump, 1);
}

// The library reads on past damage, filling in grey, and only warns: here a
// warning about the data is an error. Those about optional extras are not.
void OnJpegMessage(j_common_ptr info, int level)
{
    int code = info->err->msg_code;
    if (level < 0 && code != JWRN_JFIF_MAJOR && code != JWRN_ADOBE_XFORM &&
        code != JWRN_BOGUS_ICC) {
        OnJpegError(info);
    }
}

// A progressive JPEG may hold any number of scans, each a pass over the
// whole picture; real ones have about ten.
constexpr int kMostScans = 1000;

void OnJpegProgress(j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans) {
        std::snprintf(ReaderOf(info)->escape.message, sizeof ReaderOf(info)->escape.message,
                      "more than %d scans", kMostScans);
        std::longjmp(ReaderOf(info)->escape.jump, 1);
    }
}

bool StartJpeg(JpegReader& r, const unsigned char* bytes, std::size_t size)
{
    if (setjmp(r.escape.jump) != 0) {
        return false;
    }
    r.info.err = jpeg_std_error(&r.errors);
    r.errors.error_exit = OnJpegError;
    r.errors.emit_message = OnJpegMessage;
    r.info.client_data = &r;
    jpeg_create_decompress(&r.info);
    r.created = true;
    r.monitor.progress_monitor = OnJpegProgress;
    r.info.progress = &r.monitor;
    jpeg_mem_src(&r.info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&r.info, TRUE);
    r.info.out_color_space = JCS_RGB;
    return true;
}

template <typename Each>
bool ReadJpegRows(JpegReader& r, unsigned char* row, Each& each)
{
    if (setjmp(r.escape.jump) != 0) {
        return false;
    }
    jpeg_start_decompress(&r.info);
    while (r.info.output_scanline < r.info.output_height) {
        JSAMPROW rows[1] = {row};
        JDIMENSION y = r.info.output_scanline;
        jpeg_read_scanlines(&r.info, rows, 1);
        each(y, row);
    }
    jpeg_finish_decompress(&r.info);
    return true;
}

} // namespace

Picture ReadPng(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels)
{
    PngReader r;
    r.input.next = bytes;
    r.input.left = size;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.input, OnPngError, OnPngWarning);
    r.info = r.png != nullptr ? png_create_info_struct(r.png) : nullptr;
    if (r.info == nullptr) {
        throw Failure("not enough memory");
    }
    PngShape shape{};
    if (!StartPng(r, &shape)) {
        PngFailure(r);
    }
    CheckPictureSize(shape.width, shape.height, maxPixels);

    Picture picture;
    picture.width = shape.width;
    picture.height = shape.height;
    picture.pixels.resize(std::size_t{shape.width} * shape.height);
    std::vector<unsigned char> rows(shape.rowBytes * (shape.passes > 1 ? shape.height : 1));
    auto each = [&](png_uint_32 y, const unsigned char* row) {
        std::uint16_t* out = &picture.pixels[std::size_t{shape.width} * y];
        if (shape.bitDepth == 16) {
            // Rounded from all 16 bits, big-endian in the file.
            for (png_uint_32 x = 0; x < shape.width; ++x) {
                const unsigned char* p = row + 6 * std::size_t{x};
                auto sample = [p](int i) { return std::uint32_t{p[2 * i]} << 8 | p[2 * i + 1]; };
                out[x] = NearestRgb565(sample(0), sample(1), sample(2), 65535);
            }
        } else {
            for (png_uint_32 x = 0; x < shape.width; ++x) {
                const unsigned char* p = row + 3 * std::size_t{x};
                out[x] = NearestRgb565(p[0], p[1], p[2]);
            }
        }
    };
    if (!ReadPngRows(r, shape, rows.data(), each)) {
        PngFailure(r);
    }
    return picture;
}

Picture ReadJpeg(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels)
{
    JpegReader r;
    if (!StartJpeg(r, bytes, size)) {
        throw Failure(std::string("damaged JPEG: ") + r.escape.message);
    }
    CheckPictureSize(r.info.image_width, r.info.image_height, maxPixels);
    Picture picture;
    picture.width = r.info.image_width;
    picture.height = r.info.image_height;
    picture.pixels.resize(std::size_t{picture.width} * picture.height);
    std::vector<unsigned char> row(3 * std::size_t{picture.width});
    auto each = [&](JDIMENSION y, const unsigned char* rgb) {
        std::uint16_t* out = &picture.pixels[std::size_t{picture.width} * y];
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            out[x] = NearestRgb565(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
        }
    };
    if (!ReadJpegRows(r, row.data(), each)) {
        throw Failure(std::string("damaged JPEG: ") + r.escape.message);
    }
    return picture;
}

// ---- writing PNG ----

namespace {

void Store32Big(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void WriteChunk(ByteSink& out, const char* type, const unsigned char* data, std::uint32_t length)
{
    unsigned char head[8];
    Store32Big(head, length);
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (length > 0) { // libdeflate takes no data as a request for its start value
        crc = libdeflate_crc32(crc, data, length);
    }
    unsigned char tail[4];
    Store32Big(tail, crc);
    out.Write(head, sizeof head);
    out.Write(data, length);
    out.Write(tail, sizeof tail);
}

// The Paeth predictor from the left, upper and upper-left bytes: whichever
// is closest to left + upper - upper-left, ties to the left, then up.
inline unsigned Paeth(int a, int b, int c)
{
    int pa = std::abs(b - c);
    int pb = std::abs(a - c);
    int pc = std::abs(a + b - 2 * c);
    return static_cast<unsigned>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Every row is Paeth-filtered: on photographs and on gradients it
// compresses as well as choosing a filter row by row, at a third of the cost.
void FilterRow(const unsigned char* row, const unsigned char* above, std::size_t length,
               unsigned char* out)
{
    out[0] = 4;
    ++out;
    for (std::size_t i = 0; i < 3 && i < length; ++i) {
        out[i] = static_cast<unsigned char>(row[i] - above[i]);
    }
    for (std::size_t i = 3; i < length; ++i) {
        out[i] = static_cast<unsigned char>(row[i] - Paeth(row[i - 3], above[i], above[i - 3]));
    }
}

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// libdeflate's levels run from 1 to 12. Level 7 makes files smaller than
// zlib's default level at a fraction of its time; level 3 is as fast as
// any, with files no larger than zlib's fastest level gives.
constexpr int kDefaultLevel = 7;
constexpr int kFastLevel = 3;

constexpr std::uint32_t kIdatBytes = 1u << 20;

} // namespace

void WritePng(const unsigned char* pixels, std::uint32_t width, std::uint32_t height,
              const PngSettings& settings, ByteSink& out, ProgressShare& progress)
{
    const std::size_t rowBytes = 3 * std::size_t{width};
    const std::size_t filteredRow = rowBytes + 1;
    std::vector<unsigned char> filtered(filteredRow * height);
    std::vector<unsigned char> rows(2 * rowBytes, 0); // this row and the one above
    for (std::uint32_t y = 0; y < height; ++y) {
        unsigned char* row = &rows[rowBytes * (y % 2)];
        const unsigned char* above = y == 0 ? &rows[rowBytes] : &rows[rowBytes * ((y + 1) % 2)];
        Qg3RowToRgb(pixels + 2 * std::size_t{width} * y, width, settings.colours, false, row);
        FilterRow(row, above, rowBytes, &filtered[filteredRow * y]);
        // Filtering takes about a tenth of the time, compressing the rest.
        progress.Reach(0.1 * (y + 1) / height);
    }

    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
        libdeflate_alloc_compressor(settings.fast ? kFastLevel : kDefaultLevel));
    if (!compressor) {
        throw Failure("not enough memory");
    }
    std::vector<unsigned char> idat(
        libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
    std::size_t length = libdeflate_zlib_compress(compressor.get(), filtered.data(),
                                                  filtered.size(), idat.data(), idat.size());
    if (length == 0) {
        throw Failure("not enough memory");
    }
    std::vector<unsigned char>().swap(filtered);

    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.Write(kSignature, sizeof kSignature);
    unsigned char header[13] = {};
    Store32Big(header, width);
    Store32Big(header + 4, height);
    header[8] = 8; // bits a sample
    header[9] = 2; // RGB
    WriteChunk(out, "IHDR", header, sizeof header);
    // The bits that carry information in each channel: readers that care can
    // take them back exactly.
    const unsigned char significant[3] = {
        5, static_cast<unsigned char>(settings.colours == PngColours::Exact ? 6 : 5), 5};
    WriteChunk(out, "sBIT", significant, sizeof significant);
    for (std::size_t at = 0; at < length; at += kIdatBytes) {
        WriteChunk(out, "IDAT", &idat[at],
                   static_cast<std::uint32_t>(std::min<std::size_t>(kIdatBytes, length - at)));
    }
    WriteChunk(out, "IEND", nullptr, 0);
    progress.Reach(1.0);
}
