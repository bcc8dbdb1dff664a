// JPEG through libjpeg-turbo.
#include "imageio/jpeg_read.h"

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
// jpeglib.h needs <cstdio> first; jerror.h names the messages.
#include <jerror.h>

#include "format/little_endian.h"
#include "format/rgb565.h"
#include "imageio/failure.h"

namespace {

// The library reports errors through a callback that must not return; it
// jumps back here, and no C++ object lives between the jump and its target.
// Each stage below allocates nothing of its own: its caller does.
struct JpegReader {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr monitor{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX + 64] = {};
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
    info->err->format_message(info, ReaderOf(info)->message);
    std::longjmp(ReaderOf(info)->jump, 1);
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
        std::snprintf(ReaderOf(info)->message, sizeof ReaderOf(info)->message,
                      "more than %d scans", kMostScans);
        std::longjmp(ReaderOf(info)->jump, 1);
    }
}

bool StartJpeg(JpegReader& r, const unsigned char* bytes, std::size_t size)
{
    if (setjmp(r.jump) != 0) {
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
    // The library turns YCCK into CMYK, but neither into RGB: that is ours.
    const bool inks = r.info.jpeg_color_space == JCS_CMYK || r.info.jpeg_color_space == JCS_YCCK;
    r.info.out_color_space = inks ? JCS_CMYK : JCS_RGB;
    return true;
}

// A CMYK pixel as the library gives it: inverted, as Adobe's programs
// write CMYK and as other readers take every CMYK JPEG, 255 for no ink. A
// channel is what its ink and the black let through, C × K of 255 × 255,
// rounded from that full precision.
std::uint16_t InkToRgb565(const unsigned char* cmyk)
{
    const std::uint32_t k = cmyk[3];
    return NearestRgb565(cmyk[0] * k, cmyk[1] * k, cmyk[2] * k, 255 * 255);
}

template <typename Each>
bool ReadJpegRows(JpegReader& r, unsigned char* row, Each& each)
{
    if (setjmp(r.jump) != 0) {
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

Picture ReadJpeg(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels,
                 const ProgressPart& progress)
{
    JpegReader r;
    if (!StartJpeg(r, bytes, size)) {
        throw Failure(std::string("damaged JPEG: ") + r.message);
    }
    CheckPictureSize(r.info.image_width, r.info.image_height, maxPixels);
    Picture picture;
    picture.width = r.info.image_width;
    picture.height = r.info.image_height;
    picture.pixels.resize(2 * std::size_t{picture.width} * picture.height);
    const bool inks = r.info.out_color_space == JCS_CMYK;
    std::vector<unsigned char> row((inks ? 4 : 3) * std::size_t{picture.width});
    auto each = [&](JDIMENSION y, const unsigned char* samples) {
        unsigned char* out = &picture.pixels[2 * std::size_t{picture.width} * y];
        if (inks) {
            for (std::uint32_t x = 0; x < picture.width; ++x) {
                Store16(out + 2 * std::size_t{x}, InkToRgb565(samples + 4 * std::size_t{x}));
            }
        } else {
            NarrowToRgb565(out, samples, picture.width, Rgb8Layout::Rgb);
        }
        progress.Reach(static_cast<double>(y + 1) / picture.height);
    };
    if (!ReadJpegRows(r, row.data(), each)) {
        throw Failure(std::string("damaged JPEG: ") + r.message);
    }
    return picture;
}
