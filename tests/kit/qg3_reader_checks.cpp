/*
 * Runs any bytes through the picture readers and the QG3 writers and returns the first rule that
 * broke as a message, or an empty string. The first pass requires ReadPicture either to give a
 * non-empty picture within kMaxPixels with two bytes per pixel, or to throw a Failure with a
 * reason. The second pass, once ExamineQg3 and CheckDecodable accept the bytes, writes the file's
 * pixels as PNG and reads them back for a bytewise comparison, then writes a BMP and checks its
 * size. bad_alloc is not treated as a broken rule in either pass.
 */
#include "tests/kit/qg3_reader_checks.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "imageio/bmp_write.h"
#include "imageio/failure.h"
#include "imageio/picture_read.h"
#include "imageio/png_write.h"
#include "imageio/qg3_file.h"

namespace {

// Pictures beyond this many pixels are refused, as the default limit
// refuses larger ones; no input can take the machine's memory.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;

} // namespace

std::string CheckQg3Readers(const unsigned char* data, std::size_t size)
{
    try {
        Picture picture = ReadPicture(data, size, kMaxPixels);
        std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
        // Example: a 3x2 picture must hold 12 pixel bytes.
        if (pixels == 0 || pixels > kMaxPixels || picture.pixels.size() != 2 * pixels) {
            return "a picture of the wrong size was read";
        }
    } catch (const Failure& failure) {
        if (std::string(failure.what()).empty()) {
            return "a failure without a reason";
        }
    } catch (const std::bad_alloc&) {
    }

    // Runs whatever the first pass gave.
    try {
        Qg3Facts facts = ExamineQg3(data, size, size);
        CheckDecodable(facts, OutputFormat::Png, kMaxPixels);
        ProgressPart none;
        MemorySink png;
        // Pixels start right after the file header. The write is reached only once ExamineQg3 and
        // CheckDecodable have returned without throwing.
        WritePng(data + kFileHeaderSize, facts.header.width, facts.header.height, PngSettings{},
                 png, none);
        Picture back = ReadPicture(png.bytes.data(), png.bytes.size(), kMaxPixels);
        // Compares as many bytes as the read-back picture holds.
        if (!std::equal(back.pixels.begin(), back.pixels.end(), data + kFileHeaderSize)) {
            return "the PNG does not read back to the file's pixels";
        }
        MemorySink bmp;
        WriteBmp(data + kFileHeaderSize, facts.header.width, facts.header.height, bmp, none);
        // A 54-byte BMP header plus the layout's size, summed in 64 bits so it cannot wrap.
        if (bmp.bytes.size() != 54 + std::uint64_t{facts.layout.size}) {
            return "the BMP is not the module's size";
        }
    } catch (const Failure& failure) {
        if (std::string(failure.what()).empty()) {
            return "a failure without a reason";
        }
    } catch (const std::bad_alloc&) {
    }
    return {};
}
