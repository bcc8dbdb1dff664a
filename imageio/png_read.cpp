// PNG through libpng.
#include "imageio/png_read.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "format/little_endian.h"
#include "format/rgb565.h"
#include "imageio/failure.h"

namespace {

// libpng reports errors through a callback that must not return; it jumps
// back here, and no C++ object lives between the jump and its target. Each
// stage below allocates nothing of its own: its caller does.
struct PngInput {
    std::jmp_buf jump;
    char message[264]; // room for any of libpng's messages
    const unsigned char* next;
    std::size_t left;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message)
{
    auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(input->message, sizeof input->message, "%s",
                  message != nullptr && *message != '\0' ? message : "damaged");
    std::longjmp(input->jump, 1);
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
    bool indexed;                       // rows of palette indices, a byte each
    std::vector<std::uint16_t> palette; // as RGB565
};

// Reads the header and asks for 8- or 16-bit RGB rows. False on an error.
bool StartPng(PngReader& r, PngShape* shape)
{
    if (setjmp(r.input.jump) != 0) {
        return false;
    }
    png_set_read_fn(r.png, &r.input, ReadPngBytes);
    // A checksum that does not match is an error in every chunk.
    png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // The pixel limit decides sizes, not the library's default of a million a side.
    png_set_user_limits(r.png, 0x7FFFFFFF, 0x7FFFFFFF);
    // Compressed text and colour profiles are skipped unread: qg3 has no use
    // for them, and inflating them is where libpng has had its faults (a
    // stream cut short once left png_read_end reading freed memory). eXIf
    // is read by our own code.
    static const png_byte kUnread[] = {'i', 'C', 'C', 'P', 0, 'i', 'T', 'X', 't', 0,
                                       'z', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kUnread, 3);
    png_read_info(r.png, r.info);
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(r.png, r.info, &shape->width, &shape->height, &shape->bitDepth, &colourType,
                 &interlace, nullptr, nullptr);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // Indices, a byte each, looked up here: the library's own look-up
        // gives black, or whatever lies past the palette, for an index
        // beyond it.
        png_set_packing(r.png);
        shape->indexed = true;
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(r.png, r.info, &entries, &count);
        for (int i = 0; i < count; ++i) {
            shape->palette.push_back(
                NearestRgb565(entries[i].red, entries[i].green, entries[i].blue));
        }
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
    if (setjmp(r.input.jump) != 0) {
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
    throw Failure(std::string("damaged PNG: ") + r.input.message);
}

} // namespace

Picture ReadPng(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels,
                const ProgressPart& progress)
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
    picture.pixels.resize(2 * std::size_t{shape.width} * shape.height);
    std::vector<unsigned char> rows(shape.rowBytes * (shape.passes > 1 ? shape.height : 1));
    auto each = [&](png_uint_32 y, const unsigned char* row) {
        unsigned char* out = &picture.pixels[2 * std::size_t{shape.width} * y];
        if (shape.indexed) {
            for (png_uint_32 x = 0; x < shape.width; ++x) {
                if (row[x] >= shape.palette.size()) {
                    throw Failure("PNG pixel uses colour " + std::to_string(row[x]) +
                                  " of a palette of " + std::to_string(shape.palette.size()));
                }
                Store16(out + 2 * std::size_t{x}, shape.palette[row[x]]);
            }
        } else if (shape.bitDepth == 16) {
            // Rounded from all 16 bits, big-endian in the file.
            for (png_uint_32 x = 0; x < shape.width; ++x) {
                const unsigned char* p = row + 6 * std::size_t{x};
                auto sample = [p](int i) { return std::uint32_t{p[2 * i]} << 8 | p[2 * i + 1]; };
                Store16(out + 2 * std::size_t{x},
                        NearestRgb565(sample(0), sample(1), sample(2), 65535));
            }
        } else {
            NarrowToRgb565(out, row, shape.width, Rgb8Layout::Rgb);
        }
        progress.Reach(static_cast<double>(y + 1) / shape.height);
    };
    if (!ReadPngRows(r, shape, rows.data(), each)) {
        PngFailure(r);
    }
    return picture;
}
