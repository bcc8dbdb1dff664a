/*
 * Puts C functions over the QG3 header test, the size gate and the RGB565 widening and narrowing.
 * Every call that reads a file goes through Judge, so info, reason and decode give the same answer
 * on the same file; encode runs the same size gate on the sizes it is given. No pixels or file
 * bytes are written until every check has passed.
 */
#include "format/c_api.h"

#include "format/bitmap.h"
#include "format/qg3.h"
#include "format/reasons.h"
#include "format/rgb565.h"

// The build stops if the C header's reason size and kReasonCapacity ever differ.
static_assert(NELVO_QG3_REASON_CAPACITY == kReasonCapacity, "the C header's room for a reason");

namespace {

// The checks every call makes, in the order qg3 makes them: the header, the
// sizes, then the rows present in full.
int Judge(const uint8_t* file, size_t length, FileHeader* header)
{
    if (JudgeHeader(file, length) != HeaderVerdict::Qg3) {
        return NELVO_QG3_NOT_QG3;
    }
    *header = ParseFileHeader(file);
    PixelLayout sizes{};
    if (!GetPixelLayout(header->width, header->height, &sizes)) {
        return NELVO_QG3_TOO_LARGE;
    }
    // A file exactly Qg3FileBytes long is the shortest that passes; any longer one passes too.
    return length < Qg3FileBytes(header->width, header->height) ? NELVO_QG3_CUT_SHORT : NELVO_QG3_OK;
}

int Decode(const uint8_t* file, size_t length, uint8_t* pixels, size_t capacity, Rgb8Layout layout)
{
    FileHeader h{};
    const int status = Judge(file, length, &h);
    if (status != NELVO_QG3_OK) {
        return status;
    }
    // The sizes passed GetPixelLayout, so width × height is below 2^31.
    const std::uint32_t count = h.width * h.height;
    // The capacity test multiplies by the layout's numeric value, in 64 bits so that the product
    // cannot wrap.
    if (capacity < std::uint64_t{count} * static_cast<unsigned>(layout)) {
        return NELVO_QG3_NO_ROOM;
    }
    WidenRgb565(pixels, file + kFileHeaderSize, count, layout);
    return NELVO_QG3_OK;
}

int Encode(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* file, size_t capacity,
           Rgb8Layout layout)
{
    // A side of 0 is refused here because GetPixelLayout alone would pass it with a size of 0.
    if (width == 0 || height == 0) {
        return NELVO_QG3_NO_PIXELS;
    }
    PixelLayout sizes{};
    if (!GetPixelLayout(width, height, &sizes)) {
        return NELVO_QG3_TOO_LARGE;
    }
    if (capacity < Qg3FileBytes(width, height)) {
        return NELVO_QG3_NO_ROOM;
    }
    StoreFileHeader(file, width, height);
    // GetPixelLayout passed, so the stride of at least 2 × width times height is within 32 bits
    // and width × height cannot wrap.
    NarrowToRgb565(file + kFileHeaderSize, pixels, width * height, layout);
    return NELVO_QG3_OK;
}

} // namespace

int nelvo_qg3_info(const uint8_t* file, size_t length, uint32_t* width, uint32_t* height)
{
    FileHeader h{};
    const int status = Judge(file, length, &h);
    // Any status but NOT_QG3 means Judge parsed the header, so the sizes are there even for
    // TOO_LARGE and CUT_SHORT.
    if (status != NELVO_QG3_NOT_QG3) {
        if (width != nullptr) {
            *width = h.width;
        }
        if (height != nullptr) {
            *height = h.height;
        }
    }
    return status;
}

size_t nelvo_qg3_reason(const uint8_t* file, size_t length, char* text, size_t capacity)
{
    FileHeader h{};
    switch (Judge(file, length, &h)) {
    case NELVO_QG3_NOT_QG3:
        return NotQg3Reason(text, capacity, file, length);
    case NELVO_QG3_TOO_LARGE:
        return TooLargeReason(text, capacity, h.width, h.height);
    case NELVO_QG3_CUT_SHORT:
        // CUT_SHORT means length is below the whole file's size, so the difference is positive: a
        // 4 × 1 picture needs 24 bytes, and one of 18 is 6 bytes missing.
        return CutShortReason(text, capacity, Qg3FileBytes(h.width, h.height) - length);
    default:
        // OK leaves an empty string, and a capacity of 0 leaves the buffer untouched.
        if (capacity > 0) {
            text[0] = '\0';
        }
        return 0;
    }
}

int nelvo_qg3_decode_rgba8(const uint8_t* file, size_t length, uint8_t* pixels, size_t capacity)
{
    return Decode(file, length, pixels, capacity, Rgb8Layout::Rgba);
}

int nelvo_qg3_decode_rgb8(const uint8_t* file, size_t length, uint8_t* pixels, size_t capacity)
{
    return Decode(file, length, pixels, capacity, Rgb8Layout::Rgb);
}

uint64_t nelvo_qg3_file_bytes(uint32_t width, uint32_t height)
{
    PixelLayout sizes{};
    // These are the size tests Encode makes, so a nonzero answer means Encode accepts the sizes.
    if (width == 0 || height == 0 || !GetPixelLayout(width, height, &sizes)) {
        return 0;
    }
    return Qg3FileBytes(width, height);
}

int nelvo_qg3_encode_rgba8(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* file,
                           size_t capacity)
{
    return Encode(pixels, width, height, file, capacity, Rgb8Layout::Rgba);
}

int nelvo_qg3_encode_rgb8(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* file,
                          size_t capacity)
{
    return Encode(pixels, width, height, file, capacity, Rgb8Layout::Rgb);
}
