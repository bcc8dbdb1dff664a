// Puts zlib, libdeflate, libpng and libjpeg-turbo through the work a picture
// converter gives them and writes a report, one line per result: the size
// and digest of what each encoder writes, the digest of the pixels each
// decoder gives, and what each says of damaged input. Built for Windows
// against the libraries cross-built for it, and natively against Debian's,
// the two reports must be the same file.
//
// Each result is also held to what is known of it without the other build
// (round trips exact, a JPEG close to its source, damage noticed), so that
// two builds that agree on a wrong answer still fail.
//
// usage: picture_libraries REPORT [--float]
// --float adds the floating-point DCT, whose results depend on the CPU's
// arithmetic. On a failure it says why, leaves no report and exits 1.

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// The report's lines, in the order the checks run. Both builds must therefore make the same calls
// in the same order for the two files to match.
std::vector<std::string> g_lines;
// Messages of broken checks. When any are here, main prints them and writes no report.
std::vector<std::string> g_failures;

// Every result goes through here, so the order of Line calls is the order of the report.
void Line(const std::string& line)
{
    g_lines.push_back(line);
}

// A broken check is recorded, not acted on, so the run goes on and every failure gets listed at
// the end.
void Check(bool holds, const std::string& what)
{
    if (!holds) {
        g_failures.push_back(what);
    }
}

// FNV-1a: a digest of our own, so that no library under test checks itself.
std::string Digest(const Bytes& bytes)
{
    // FNV-1a: each byte is XORed into the hash, which is then multiplied. The product wraps mod
    // 2^64 because h is 64-bit, so every platform computes the same value.
    std::uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char b : bytes) {
        h = (h ^ b) * 0x100000001b3u;
    }
    // 16 hex digits plus the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The length goes with the digest, so two outputs of different length always read differently in
// the report.
std::string SizeAndDigest(const Bytes& bytes)
{
    return std::to_string(bytes.size()) + " " + Digest(bytes);
}

// ---- pictures to work on ----

// Rows of samples as PNG lays them out: packed below 8 bits, 16-bit
// samples big-endian.
struct Picture {
    // Width and height in pixels. channels is the number of samples per pixel.
    unsigned width = 0;
    unsigned height = 0;
    unsigned channels = 0;
    // Bits per sample: 16, 8, or a smaller depth that is packed into bytes.
    unsigned depth = 8;
    Bytes samples;

    // Bits per row, rounded up to whole bytes. For example, 97 grey pixels at 4 bits give 388
    // bits, and (388 + 7) / 8 = 49 bytes.
    std::size_t RowBytes() const { return (std::size_t{width} * channels * depth + 7) / 8; }
};

// Smooth ramps, a different one in each channel, with a little noise from a
// fixed sequence: close enough to a photograph that JPEG keeps it well, and
// varied enough that every PNG filter and many match lengths get used. In
// whole numbers only, so that every CPU makes the same picture.
Picture Ramps(unsigned width, unsigned height, unsigned channels, unsigned depth, unsigned noise)
{
    // The samples start zeroed, because the sub-byte path ORs each sample into its byte.
    Picture p{width, height, channels, depth, {}};
    p.samples.assign(p.RowBytes() * height, 0);
    // A fixed seed and a 32-bit linear congruential step, which wraps identically everywhere, so
    // both builds make the same noise.
    std::uint32_t seed = 12345;
    // The largest sample at this depth: 15 for 4 bits, 255 for 8, 65535 for 16.
    const long top = (1L << depth) - 1;
    // w and h are the last column and row, so x == w gives x * top / w == top.
    const long w = long(width) - 1, h = long(height) - 1;
    for (long y = 0; y <= h; ++y) {
        for (long x = 0; x <= w; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                // Channel c takes ramps[c]: left to right, top to bottom, diagonal, and a tent
                // that is top at the middle column and 0 at both edges. For w = 96: x = 48 gives
                // top, x = 0 gives 0. Four ramps allow at most four channels.
                const long ramps[4] = {x * top / w, y * top / h, (x + y) * top / (w + h),
                                       top - std::labs(2 * x - w) * top / w};
                // The seed advances once per sample, so the noise depends on the loop order.
                seed = seed * 1664525u + 1013904223u;
                // The high byte of the seed, less 128, lies in -128..127. Scaled by noise / 255 of
                // top, noise 12 at 8 bits gives a jitter of at most ±12. At 16 bits the same noise
                // reaches about ±3084.
                const long jitter = (long(seed >> 24) - 128) * long(noise) * top / (128 * 255);
                // The ramp plus jitter is clamped to 0..top.
                const long s = std::min(top, std::max(0L, ramps[c] + jitter));
                // Byte offset of row y.
                const std::size_t at = std::size_t(y) * p.RowBytes();
                // Index of this sample within the row, counted in samples.
                const std::size_t i = std::size_t(x) * channels + c;
                if (depth == 16) {
                    // High byte first, as PNG stores 16-bit samples.
                    p.samples[at + 2 * i] = static_cast<unsigned char>(s >> 8);
                    p.samples[at + 2 * i + 1] = static_cast<unsigned char>(s);
                } else if (depth == 8) {
                    p.samples[at + i] = static_cast<unsigned char>(s);
                } else {
                    // Packing starts at the most significant bit. At depth 4, sample 0 has bit 0
                    // and shifts by 4 into the high nibble; sample 1 has bit 4 and shifts by 0
                    // into the low nibble.
                    const std::size_t bit = i * depth;
                    p.samples[at + bit / 8] |=
                        static_cast<unsigned char>(s << (8 - depth - bit % 8));
                }
            }
        }
    }
    return p;
}

// ---- zlib and libdeflate ----

Bytes Inflate(const Bytes& stream, int windowBits, std::size_t size)
{
    Bytes out(size + 1); // room for one byte too many, to see it
    z_stream z{};
    // Negative windowBits selects a raw deflate stream with no zlib header or trailer.
    if (inflateInit2(&z, windowBits) != Z_OK) {
        return {};
    }
    z.next_in = const_cast<unsigned char*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // One call with Z_FINISH: the whole stream has to inflate into out in one go, or the call
    // stops short of Z_STREAM_END.
    const int result = inflate(&z, Z_FINISH);
    // out is trimmed to what was written, so output longer than size stays one byte too long and
    // fails the comparison with data.
    out.resize(z.total_out);
    inflateEnd(&z);
    // Anything short of the stream's end gives an empty result, which never equals non-empty data.
    return result == Z_STREAM_END ? out : Bytes{};
}

// Raw deflate by libdeflate at each level, read back by zlib.
void CheckLibdeflate(const Bytes& data)
{
    // libdeflate's levels go up to 12, past zlib's 9.
    for (int level : {1, 6, 9, 12}) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        // The output buffer is sized to the library's own bound. A result of 0 means it did not
        // fit, which empties out and fails the check.
        Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
        out.resize(
            libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
        libdeflate_free_compressor(c);
        const std::string name = "libdeflate raw level " + std::to_string(level);
        Line(name + ": " + SizeAndDigest(out));
        // -15 tells zlib to read raw deflate, which is what libdeflate_deflate_compress writes.
        Check(!out.empty() && Inflate(out, -15, data.size()) == data, name + " does not inflate");
    }
    // CRC-32 starts from 0 and Adler-32 from 1, the initial values both libraries use.
    Line("libdeflate crc32: " + std::to_string(libdeflate_crc32(0, data.data(), data.size())));
    Line("libdeflate adler32: " + std::to_string(libdeflate_adler32(1, data.data(), data.size())));
    Check(libdeflate_crc32(0, data.data(), data.size()) ==
              crc32(0, data.data(), static_cast<uInt>(data.size())),
          "libdeflate's CRC-32 differs from zlib's");
    Check(libdeflate_adler32(1, data.data(), data.size()) ==
              adler32(1, data.data(), static_cast<uInt>(data.size())),
          "libdeflate's Adler-32 differs from zlib's");
}

// zlib as a converter drives it: a raw stream at level 9 with the most
// memory, in two pieces closed by a sync flush; and compress2 at each
// level. libdeflate reads each back.
void CheckZlib(const Bytes& data)
{
    z_stream z{};
    // Called before deflateInit2, deflateBound gives zlib's conservative bound. The extra 64 bytes
    // give room for the sync flush's additional output.
    Bytes raw(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    // Level 9, raw (-15), memLevel 9 for the most memory, and the default strategy.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK) {
        const std::size_t half = data.size() / 2;
        z.next_out = raw.data();
        z.avail_out = static_cast<uInt>(raw.size());
        z.next_in = const_cast<unsigned char*>(data.data());
        // The first piece is the first half of the data.
        z.avail_in = static_cast<uInt>(half);
        // The sync flush ends the first piece on a byte boundary. With this much output space it
        // consumes the whole first half, so next_in already points at the second half.
        deflate(&z, Z_SYNC_FLUSH);
        // Only avail_in is reset for the second piece, since next_in has moved on by itself.
        z.avail_in = static_cast<uInt>(data.size() - half);
        const int result = deflate(&z, Z_FINISH);
        // Any result but the stream's end empties raw, so the check below fails.
        raw.resize(result == Z_STREAM_END ? z.total_out : 0);
        deflateEnd(&z);
    }
    Line("zlib raw level 9 in two pieces: " + SizeAndDigest(raw));
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    // Exactly data.size() bytes, so output that runs longer makes libdeflate refuse the stream.
    Bytes back(data.size());
    std::size_t got = 0;
    Check(!raw.empty() &&
              libdeflate_deflate_decompress(d, raw.data(), raw.size(), back.data(), back.size(),
                                            &got) == LIBDEFLATE_SUCCESS &&
              got == data.size() && back == data,
          "zlib's raw stream does not decompress");
    for (int level : {1, 6, 9}) {
        // compressBound gives the largest size compress2 can need. compress2 then lowers size to
        // the length it actually wrote.
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        Bytes out(size);
        if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) !=
            Z_OK) {
            // A failed compress2 leaves a size of 0, which empties out and fails the check.
            size = 0;
        }
        out.resize(size);
        const std::string name = "zlib compress2 level " + std::to_string(level);
        Line(name + ": " + SizeAndDigest(out));
        Check(size > 0 &&
                  libdeflate_zlib_decompress(d, out.data(), out.size(), back.data(), back.size(),
                                             &got) == LIBDEFLATE_SUCCESS &&
                  got == data.size() && back == data,
              name + " does not decompress");
    }
    libdeflate_free_decompressor(d);
}

// ---- libpng ----

// What libpng said, and where to go when it stops.
struct PngTalk {
    // Set by setjmp in EncodePngInto or DecodePngInto. Errors jump back there.
    std::jmp_buf jump;
    // error and warnings point at strings the caller owns.
    std::string* error;
    std::string* warnings;
    // The file being read, with at as the next offset into it. When writing, file is null.
    const Bytes* file;
    std::size_t at;
};

// libpng must not get control back after an error. The message is kept and control jumps to the
// setjmp, whose function then returns false.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message)
{
    auto* talk = static_cast<PngTalk*>(png_get_error_ptr(png));
    *talk->error = message;
    std::longjmp(talk->jump, 1);
}

// Warnings are joined with "; " and libpng carries on.
void OnPngWarning(png_structp png, png_const_charp message)
{
    auto* talk = static_cast<PngTalk*>(png_get_error_ptr(png));
    *talk->warnings += std::string(talk->warnings->empty() ? "" : "; ") + message;
}

// Write callback: everything libpng writes is appended to the Bytes given as the io pointer.
void WriteToBytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Read callback. The io pointer is the PngTalk, so both the file and the offset are at hand.
void ReadFromBytes(png_structp png, png_bytep to, png_size_t size)
{
    auto* talk = static_cast<PngTalk*>(png_get_io_ptr(png));
    // at never passes the file's size, so the subtraction is the number of bytes left. A read past
    // the end becomes the libpng error "ends early" instead of an overrun.
    if (size > talk->file->size() - talk->at) {
        png_error(png, "ends early");
    }
    std::memcpy(to, talk->file->data() + talk->at, size);
    talk->at += size;
}

// One PNG to write: shape, colour type, bit depth, interlacing, zlib level and libpng's filter
// mask.
struct PngCase {
    const char* name;
    unsigned width, height;
    int colourType, depth;
    bool interlaced;
    int level;
    int filters;
    unsigned paletteSize; // for palette pictures: indices beyond it are damage
};

// Samples per pixel for a PNG colour type. A palette pixel is one index; the default covers RGB
// with alpha.
int ChannelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
    }
}

// The setjmp sits in its own function, so an error comes back to this frame and returns false, and
// EncodePng still destroys the write struct.
bool EncodePngInto(png_structp png, png_infop info, PngTalk& talk, const PngCase& k,
                   const Picture& p, Bytes& out)
{
    if (setjmp(talk.jump) != 0) {
        return false;
    }
    png_set_write_fn(png, &out, WriteToBytes, nullptr);
    // The depth and colour type must match the Picture, which CheckPng builds from the same case
    // through ChannelsOf.
    png_set_IHDR(png, info, p.width, p.height, k.depth, k.colourType,
                 k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (k.colourType == PNG_COLOR_TYPE_PALETTE) {
        // All 256 entries are filled, but only the first paletteSize are stored. For example, i =
        // 10 gives (70, 245, 0); i * 7 wraps to a byte, so i = 40 gives red 24.
        png_color palette[256];
        for (unsigned i = 0; i < 256; ++i) {
            palette[i] = {static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i),
                          static_cast<png_byte>(i * i / 255)};
        }
        png_set_PLTE(png, info, palette, static_cast<int>(k.paletteSize));
        // Ramps makes indices up to 255. With the check turned off, the writer keeps indices past
        // a 40-entry palette, and the reader meets them.
        png_set_check_for_invalid_index(png, 0);
    }
    png_set_compression_level(png, k.level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, k.filters);
    png_write_info(png, info);
    // Returns 7 for Adam7 and 1 otherwise. Every full row is passed in each pass, and libpng takes
    // the pixels of that pass from it.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (unsigned y = 0; y < p.height; ++y) {
            png_write_row(png, p.samples.data() + y * p.RowBytes());
        }
    }
    // Writes what follows the image data, closing the file with IEND.
    png_write_end(png, info);
    return true;
}

// The Picture is encoded as the case asks. Failure is recorded as a broken check and gives an
// empty file.
Bytes EncodePng(const PngCase& k, const Picture& p)
{
    std::string error, warnings;
    // No file is read when writing, so file is null.
    PngTalk talk{{}, &error, &warnings, nullptr, 0};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &talk, OnPngError, OnPngWarning);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    const bool done = EncodePngInto(png, info, talk, k, p, out);
    // The write struct is destroyed on both paths, after any jump back.
    png_destroy_write_struct(&png, &info);
    Check(done, std::string("writing PNG ") + k.name + ": " + error);
    return done ? out : Bytes{};
}

// Rows as read, or empty after an error, with what libpng said.
struct PngRows {
    Bytes rows;
    std::string error;
    std::string warnings;
};

// Reads the rows as stored, or (`converted`) as 8- or 16-bit RGB the way a
// converter asks for them: palette and grey expanded, alpha dropped.
bool DecodePngInto(png_structp png, png_infop info, PngTalk& talk, bool converted, PngRows& r)
{
    // As in EncodePngInto, an error comes back here and returns false.
    if (setjmp(talk.jump) != 0) {
        return false;
    }
    // The io pointer is the PngTalk rather than the Bytes, so ReadFromBytes can advance at.
    png_set_read_fn(png, &talk, ReadFromBytes);
    png_read_info(png, info);
    const int colourType = png_get_color_type(png, info);
    if (converted) {
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_palette_to_rgb(png);
        }
        // Grey types lack the colour bit. Depths below 8 are widened to 8, then grey is copied
        // into R, G and B. 16-bit samples stay 16-bit.
        if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
            png_set_expand_gray_1_2_4_to_8(png);
            png_set_gray_to_rgb(png);
        }
        if ((colourType & PNG_COLOR_MASK_ALPHA) != 0) {
            png_set_strip_alpha(png);
        }
    }
    // Interlace handling and the transforms must be set before png_read_update_info, so that the
    // row size below accounts for them.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row size after transforms. For example, grey4 at 97 wide is 49 bytes as stored and 291
    // bytes converted to RGB.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    r.rows.assign(rowBytes * height, 0);
    // Each pass reads into the same full rows, so later passes fill in around earlier ones. The
    // rows start zeroed.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, r.rows.data() + y * rowBytes, nullptr);
        }
    }
    // Reads the chunks after the image data, through IEND. Damage found there also jumps back.
    png_read_end(png, nullptr);
    return true;
}

// Reads a whole file from memory. After an error the rows are cleared, so a partial picture never
// equals the source.
PngRows DecodePng(const Bytes& file, bool converted)
{
    PngRows r;
    PngTalk talk{{}, &r.error, &r.warnings, &file, 0};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &talk, OnPngError, OnPngWarning);
    png_infop info = png_create_info_struct(png);
    // A false return means libpng jumped out, and r.error says why.
    if (!DecodePngInto(png, info, talk, converted, r)) {
        r.rows.clear();
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return r;
}

// Either "read" or the error text, followed by any warnings. This string goes into the report, so
// warnings must agree between builds too.
std::string Said(const PngRows& r)
{
    return (r.error.empty() ? "read" : "error \"" + r.error + "\"") +
           (r.warnings.empty() ? "" : ", warnings \"" + r.warnings + "\"");
}

// The chunk `type`'s data: its offset in the file and its length.
bool FindChunk(const Bytes& file, const char* type, std::size_t* at, std::size_t* length)
{
    // Chunks start after the 8-byte signature. Each is a 4-byte length, a 4-byte type, the data,
    // and a 4-byte CRC, which makes 12 + n bytes.
    for (std::size_t i = 8; i + 12 <= file.size();) {
        // The length is big-endian.
        const std::size_t n =
            std::size_t{file[i]} << 24 | file[i + 1] << 16 | file[i + 2] << 8 | file[i + 3];
        if (std::memcmp(&file[i + 4], type, 4) == 0) {
            *at = i + 8;
            *length = n;
            // The first chunk of the type is reported. It counts as found only when its data and
            // CRC lie within the file; a missing type gives false.
            return i + 12 + n <= file.size();
        }
        i += 12 + n;
    }
    return false;
}

void CheckPng()
{
    // The mask that lets libpng choose among all five filters, row by row.
    const unsigned all = PNG_ALL_FILTERS;
    const PngCase cases[] = {
        {"rgb8", 97, 61, PNG_COLOR_TYPE_RGB, 8, false, 6, all, 0},
        {"rgb8 fast unfiltered", 97, 61, PNG_COLOR_TYPE_RGB, 8, false, 1, PNG_FILTER_NONE, 0},
        {"rgba8 best", 97, 61, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 9, all, 0},
        {"rgb16", 97, 61, PNG_COLOR_TYPE_RGB, 16, false, 6, all, 0},
        {"grey4 interlaced", 97, 61, PNG_COLOR_TYPE_GRAY, 4, true, 6, all, 0},
        {"grey-alpha16 interlaced", 33, 29, PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, 6, all, 0},
        {"palette8 interlaced", 97, 61, PNG_COLOR_TYPE_PALETTE, 8, true, 9, all, 256},
        {"palette8 indices beyond 40 entries", 17, 13, PNG_COLOR_TYPE_PALETTE, 8, false, 6, all,
         40},
    };
    for (const PngCase& k : cases) {
        // Noise of 12 at every depth, scaled by Ramps. Palette cases get 8-bit single samples,
        // which are indices 0..255.
        const Picture p =
            Ramps(k.width, k.height, unsigned(ChannelsOf(k.colourType)), unsigned(k.depth), 12);
        const Bytes file = EncodePng(k, p);
        Line(std::string("png write ") + k.name + ": " + SizeAndDigest(file));
        // Read as stored, an interlaced file comes back as whole rows, so it must equal the
        // samples byte for byte.
        const PngRows stored = DecodePng(file, false);
        Check(stored.rows == p.samples,
              std::string("PNG ") + k.name + " does not read back as written: " + Said(stored));
        // Only the absence of an error is checked for the converted read. Its correctness rests on
        // the two builds' digests agreeing.
        const PngRows converted = DecodePng(file, true);
        Line(std::string("png read ") + k.name + ": " + Said(converted) + ", " +
             Digest(converted.rows));
        Check(converted.error.empty() && !converted.rows.empty(),
              std::string("PNG ") + k.name + " as RGB: " + converted.error);
    }

    // Damage to an 8-bit RGB file: each must stop the reader.
    const Picture p = Ramps(97, 61, 3, 8, 12);
    // cases[0] is rgb8 at 97×61, the same shape and type as p.
    const Bytes good = EncodePng(cases[0], p);
    std::size_t at = 0, length = 0;
    // More than 100 bytes, so the offsets at a half, a third plus 16, and two thirds all land
    // inside the data.
    Check(FindChunk(good, "IDAT", &at, &length) && length > 100, "no IDAT in the PNG written");
    struct Damage {
        const char* name;
        Bytes file;
    };
    Damage damaged[] = {{"checksum", good}, {"deflate stream", good}, {"truncated", good}};
    // One bit flipped halfway through the data, under the old CRC.
    damaged[0].file[at + length / 2] ^= 0x10;
    // Garbage in the middle of the stream, under a checksum that matches it.
    for (std::size_t i = 0; i < 16; ++i) {
        // Sixteen bytes overwritten a third of the way in.
        damaged[1].file[at + length / 3 + i] = static_cast<unsigned char>(0xA5 ^ i * 29);
    }
    // A PNG CRC covers the chunk type, which is the 4 bytes before at, plus the data. This file
    // therefore passes the CRC test and must fail in inflate.
    const uLong crc = crc32(0, &damaged[1].file[at - 4], static_cast<uInt>(length + 4));
    // The new CRC goes big-endian into the 4 bytes after the data.
    for (int i = 0; i < 4; ++i) {
        damaged[1].file[at + length + std::size_t(i)] =
            static_cast<unsigned char>(crc >> (24 - 8 * i));
    }
    // Cut two thirds through the data, so ReadFromBytes runs out.
    damaged[2].file.resize(at + length * 2 / 3);
    for (const Damage& d : damaged) {
        // Each damaged file is read the way a converter reads it.
        const PngRows r = DecodePng(d.file, true);
        Line(std::string("png damage ") + d.name + ": " + Said(r));
        Check(!r.error.empty(),
              std::string("PNG with damaged ") + d.name + " read without an error");
    }
}

// ---- libjpeg-turbo ----

// What the library said, and where to go when it stops.
struct JpegTalk {
    // mgr must stay the first member, so that the error manager pointer libjpeg hands back
    // (info->err) is also the JpegTalk's address.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char error[JMSG_LENGTH_MAX];
    // The first eight warning message codes. warningCount goes on counting past eight.
    int warnings[8];
    int warningCount;
};

// error_exit must not return to libjpeg. The message is formatted into error, then control jumps
// to the setjmp.
[[noreturn]] void OnJpegError(j_common_ptr info)
{
    auto* talk = reinterpret_cast<JpegTalk*>(info->err);
    info->err->format_message(info, talk->error);
    std::longjmp(talk->jump, 1);
}

// Replaces the default, which would print. Level -1 is a warning; trace levels of 0 and up are
// ignored.
void OnJpegMessage(j_common_ptr info, int level)
{
    auto* talk = reinterpret_cast<JpegTalk*>(info->err);
    if (level < 0 && talk->warningCount < 8) {
        talk->warnings[talk->warningCount++] = info->err->msg_code;
    } else if (level < 0) {
        ++talk->warningCount;
    }
}

// Must run before jpeg_create_compress or jpeg_create_decompress, whose struct's err points at
// mgr. jpeg_std_error fills the defaults, and two hooks override them.
void Listen(JpegTalk& talk)
{
    jpeg_std_error(&talk.mgr);
    talk.mgr.error_exit = OnJpegError;
    talk.mgr.emit_message = OnJpegMessage;
    talk.error[0] = '\0';
    talk.warningCount = 0;
}

// Warnings are given as a count and message codes, not text. For example, ten warnings read "read,
// 10 warnings:" followed by eight codes.
std::string Said(const JpegTalk& talk)
{
    std::string s = talk.error[0] != '\0' ? std::string("error \"") + talk.error + "\"" : "read";
    if (talk.warningCount > 0) {
        s += ", " + std::to_string(talk.warningCount) + " warnings:";
        for (int i = 0; i < talk.warningCount && i < 8; ++i) {
            s += " " + std::to_string(talk.warnings[i]);
        }
    }
    return s;
}

struct JpegCase {
    const char* name;
    int quality;
    int hSampling, vSampling; // of luma; chroma is sampled once per block of these
    bool progressive, optimized, arithmetic, grey;
    // A restart marker every this many MCU rows; 0 means none.
    int restartRows;
    J_DCT_METHOD dct;
};

bool EncodeJpegInto(jpeg_compress_struct& c, JpegTalk& talk, const JpegCase& k, const Picture& p,
                    unsigned char** buffer, unsigned long* size)
{
    // An error comes back here, and EncodeJpeg destroys the compressor.
    if (setjmp(talk.jump) != 0) {
        return false;
    }
    // The library allocates and grows buffer itself. EncodeJpeg frees it.
    jpeg_mem_dest(&c, buffer, size);
    c.image_width = p.width;
    c.image_height = p.height;
    // Input is always RGB, including for grey cases, where the library does the conversion.
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Must follow in_color_space, which the defaults depend on, and precede the changes below,
    // which the defaults would reset.
    jpeg_set_defaults(&c);
    if (k.grey) {
        // Grey output has one component, so the sampling factors do not apply.
        jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    } else {
        // Chroma keeps factor 1 from the defaults. Luma at 2×2 gives 4:2:0, at 2×1 gives 4:2:2,
        // and at 1×1 gives 4:4:4.
        c.comp_info[0].h_samp_factor = k.hSampling;
        c.comp_info[0].v_samp_factor = k.vSampling;
    }
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&c, k.quality, TRUE);
    c.optimize_coding = k.optimized ? TRUE : FALSE;
    c.arith_code = k.arithmetic ? TRUE : FALSE;
    c.restart_in_rows = k.restartRows;
    c.dct_method = k.dct;
    if (k.progressive) {
        jpeg_simple_progression(&c);
    }
    // TRUE writes every table into the file.
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row =
            const_cast<unsigned char*>(p.samples.data()) + c.next_scanline * p.RowBytes();
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

Bytes EncodeJpeg(const JpegCase& k, const Picture& p)
{
    JpegTalk talk;
    Listen(talk);
    // Zero-initialised, with err set, before jpeg_create_compress.
    jpeg_compress_struct c{};
    c.err = &talk.mgr;
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool done = EncodeJpegInto(c, talk, k, p, &buffer, &size);
    jpeg_destroy_compress(&c);
    Bytes out;
    if (done) {
        // On failure the buffer is only freed, and an empty file goes back.
        out.assign(buffer, buffer + size);
    }
    std::free(buffer);
    Check(done, std::string("writing JPEG ") + k.name + ": " + talk.error);
    return out;
}

struct JpegSettings {
    const char* name;
    J_DCT_METHOD dct;
    bool fancyUpsampling;
    // Output is scaled by 1 / scaleDenominator.
    unsigned scaleDenominator;
    J_COLOR_SPACE out; // JCS_RGB or JCS_RGB565
    // Dithering matters only for RGB565 output.
    J_DITHER_MODE dither;
};

struct Decoded {
    Bytes pixels; // RGB, or RGB565 in the machine's order
    unsigned width = 0;
    unsigned height = 0;
    std::string said;
};

bool DecodeJpegInto(jpeg_decompress_struct& d, JpegTalk& talk, const Bytes& file,
                    const JpegSettings& s, Decoded& out)
{
    // An error comes back here, and DecodeJpeg destroys the decompressor.
    if (setjmp(talk.jump) != 0) {
        return false;
    }
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    // TRUE demands an image rather than tables alone. The settings below must come after the
    // header, which resets them, and before jpeg_start_decompress.
    jpeg_read_header(&d, TRUE);
    d.out_color_space = s.out;
    d.dct_method = s.dct;
    d.do_fancy_upsampling = s.fancyUpsampling ? TRUE : FALSE;
    d.scale_num = 1;
    d.scale_denom = s.scaleDenominator;
    d.dither_mode = s.dither;
    jpeg_start_decompress(&d);
    out.width = d.output_width;
    out.height = d.output_height;
    // Bytes per output row: 2 per pixel for RGB565, 3 for RGB.
    const std::size_t stride = std::size_t{d.output_width} * (s.out == JCS_RGB565 ? 2 : 3);
    out.pixels.assign(stride * d.output_height, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.pixels.data() + d.output_scanline * stride;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    return true;
}

// The return value is not used. Pixels decoded before an error stay in place, and their digest
// goes into the report, so both builds must produce the same partial image.
Decoded DecodeJpeg(const Bytes& file, const JpegSettings& s)
{
    JpegTalk talk;
    Listen(talk);
    jpeg_decompress_struct d{};
    d.err = &talk.mgr;
    jpeg_create_decompress(&d);
    Decoded out;
    DecodeJpegInto(d, talk, file, s, out);
    jpeg_destroy_decompress(&d);
    // Either "read", or the error and warnings; callers compare this string with "read".
    out.said = Said(talk);
    return out;
}

// Peak signal to noise of `decoded` against `source` (RGB, 8 bits), shrunk
// by averaging for a scaled decode and widened from RGB565 where it is so.
double Psnr(const Decoded& decoded, const Picture& source, const JpegSettings& s)
{
    // With numerator 1, the decoded size is the source size divided by scale, rounded up.
    const unsigned scale = s.scaleDenominator;
    // For example, 97×61 at 1/2 is 49×31, and at 1/8 is 13×8. A size mismatch returns 0, which
    // fails every threshold.
    if (decoded.width != (source.width + scale - 1) / scale ||
        decoded.height != (source.height + scale - 1) / scale) {
        return 0;
    }
    double error = 0;
    for (unsigned y = 0; y < decoded.height; ++y) {
        for (unsigned x = 0; x < decoded.width; ++x) {
            for (unsigned c = 0; c < 3; ++c) {
                double want = 0;
                unsigned n = 0;
                // The average of the source block behind one output pixel. At an edge the block is
                // cut short: at 1/2, column 48 covers source column 96 alone, so n = 1.
                for (unsigned sy = y * scale; sy < (y + 1) * scale && sy < source.height; ++sy) {
                    for (unsigned sx = x * scale; sx < (x + 1) * scale && sx < source.width;
                         ++sx, ++n) {
                        // The source is read as 8-bit RGB with width × 3 bytes per row.
                        want += source.samples[(std::size_t{sy} * source.width + sx) * 3 + c];
                    }
                }
                want /= n;
                double got = 0;
                const std::size_t i = std::size_t{y} * decoded.width + x;
                if (s.out == JCS_RGB565) {
                    unsigned v = 0;
                    // The pixel's two bytes go into v as the machine stores them.
                    std::memcpy(&v, &decoded.pixels[i * 2], 2);
                    const unsigned bits = c == 1 ? 6 : 5;
                    // Red is the top 5 bits, green the middle 6, and blue the low 5.
                    const unsigned field = (v >> (c == 0   ? 11
                                                  : c == 1 ? 5
                                                           : 0)) &
                                           ((1u << bits) - 1);
                    // Widened to 0..255. For example, a 5-bit 31 gives 255, and 16 gives about
                    // 131.6.
                    got = field * 255.0 / ((1u << bits) - 1);
                } else {
                    got = decoded.pixels[i * 3 + c];
                }
                error += (got - want) * (got - want);
            }
        }
    }
    // The mean square error per sample.
    error /= double(decoded.width) * decoded.height * 3;
    // No error at all gives 99. For example, a mean square error of 10 gives 10 × log10(6502.5),
    // about 38.1 dB.
    return error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / error);
}

// The source as a grey encoder sees it, back in RGB.
Picture Greyed(const Picture& p)
{
    // Kept as RGB, so Psnr compares all three channels with the grey RGB a decoder gives back.
    Picture g = p;
    for (std::size_t i = 0; i + 2 < g.samples.size(); i += 3) {
        // Weights 0.299, 0.587 and 0.114, rounded to the nearest integer. These are the weights
        // JPEG's RGB-to-luma conversion uses.
        const double y = 0.299 * p.samples[i] + 0.587 * p.samples[i + 1] + 0.114 * p.samples[i + 2];
        g.samples[i] = g.samples[i + 1] = g.samples[i + 2] = static_cast<unsigned char>(y + 0.5);
    }
    return g;
}

void CheckJpeg(bool withFloat)
{
    const JpegCase cases[] = {
        {"q90 4:2:0", 90, 2, 2, false, false, false, false, 0, JDCT_ISLOW},
        {"q75 4:2:2", 75, 2, 1, false, false, false, false, 0, JDCT_ISLOW},
        {"q95 4:4:4", 95, 1, 1, false, false, false, false, 0, JDCT_ISLOW},
        {"q85 4:2:0 progressive", 85, 2, 2, true, false, false, false, 0, JDCT_ISLOW},
        {"q80 4:2:0 optimised, restarts", 80, 2, 2, false, true, false, false, 2, JDCT_ISLOW},
        {"q90 4:2:0 arithmetic", 90, 2, 2, false, false, true, false, 0, JDCT_ISLOW},
        {"q90 grey", 90, 1, 1, false, false, false, true, 0, JDCT_ISLOW},
        {"q90 4:2:0 fast DCT", 90, 2, 2, false, false, false, false, 0, JDCT_IFAST},
        {"q90 4:2:0 float DCT", 90, 2, 2, false, false, false, false, 0, JDCT_FLOAT},
    };
    // The usual decode: accurate integer DCT, fancy upsampling, full size, RGB, no dithering.
    const JpegSettings plain = {"", JDCT_ISLOW, true, 1, JCS_RGB, JDITHER_NONE};
    const JpegSettings settings[] = {
        {"merged upsampling", JDCT_ISLOW, false, 1, JCS_RGB, JDITHER_NONE},
        {"fast DCT", JDCT_IFAST, true, 1, JCS_RGB, JDITHER_NONE},
        {"scaled 1/2", JDCT_ISLOW, true, 2, JCS_RGB, JDITHER_NONE},
        {"scaled 1/8", JDCT_ISLOW, true, 8, JCS_RGB, JDITHER_NONE},
        {"RGB565", JDCT_ISLOW, true, 1, JCS_RGB565, JDITHER_NONE},
        {"RGB565 dithered", JDCT_ISLOW, true, 1, JCS_RGB565, JDITHER_ORDERED},
        {"float DCT", JDCT_FLOAT, true, 1, JCS_RGB, JDITHER_NONE},
    };
    // The same 97×61 RGB picture the PNG damage tests use.
    const Picture source = Ramps(97, 61, 3, 8, 12);
    // The file of the first case written, q90 4:2:0, which is never skipped. The damage tests
    // below reuse it.
    Bytes first;
    for (const JpegCase& k : cases) {
        // The floating-point DCT runs only with --float, since its results depend on the CPU.
        if (k.dct == JDCT_FLOAT && !withFloat) {
            continue;
        }
        const Bytes file = EncodeJpeg(k, source);
        if (first.empty()) {
            first = file;
        }
        Line(std::string("jpeg write ") + k.name + ": " + SizeAndDigest(file));
        // A grey file can only come back grey, so it is measured against the greyed source.
        const Picture& want = k.grey ? Greyed(source) : source;
        const Decoded d = DecodeJpeg(file, plain);
        Line(std::string("jpeg read ") + k.name + ": " + d.said + ", " + Digest(d.pixels));
        // Every file must read without a word and come within 30 dB of its source.
        Check(d.said == "read" && Psnr(d, want, plain) > 30,
              std::string("JPEG ") + k.name + " reads back " + d.said + " at " +
                  std::to_string(Psnr(d, want, plain)) + " dB");
        // Other ways of reading the subsampled ones.
        if (k.hSampling == 1 || k.progressive || k.optimized || k.arithmetic ||
            k.dct != JDCT_ISLOW) {
            continue;
        }
        // Only "q90 4:2:0" and "q75 4:2:2" reach this loop.
        for (const JpegSettings& s : settings) {
            if (s.dct == JDCT_FLOAT && !withFloat) {
                continue;
            }
            const Decoded o = DecodeJpeg(file, s);
            Line(std::string("jpeg read ") + k.name + " " + s.name + ": " + o.said + ", " +
                 Digest(o.pixels));
            // A lower bar of 26 dB, since scaling, merged upsampling and RGB565 all lose detail.
            // Psnr averages the source down to match.
            Check(o.said == "read" && Psnr(o, source, s) > 26,
                  std::string("JPEG ") + k.name + " read with " + s.name + ": " + o.said + " at " +
                      std::to_string(Psnr(o, source, s)) + " dB");
        }
    }

    // Damage to the 4:2:0 file: each must be noticed; what the library
    // makes of the rest must be the same in both builds.
    std::size_t scan = 0;
    // Finds the first SOS marker, FF DA. Its 2-byte length counts itself, so scan is the first
    // byte of entropy-coded data; with a length of 12, scan = i + 14.
    for (std::size_t i = 0; i + 1 < first.size() && scan == 0; ++i) {
        if (first[i] == 0xFF && first[i + 1] == 0xDA) {
            scan = i + 2 + (std::size_t{first[i + 2]} << 8 | first[i + 3]);
        }
    }
    // At least 64 bytes of scan data are needed for the cuts below.
    Check(scan > 0 && scan + 64 < first.size(), "no scan in the JPEG written");
    struct Damage {
        const char* name;
        Bytes file;
    };
    Damage damaged[] = {{"truncated", first}, {"corrupt scan", first}, {"zero width", first}};
    // Cut three fifths of the way into the scan data.
    damaged[0].file.resize(scan + (first.size() - scan) * 3 / 5);
    // Twenty-four bytes overwritten a third of the way into the scan data.
    for (std::size_t i = 0; i < 24; ++i) {
        damaged[1].file[scan + (first.size() - scan) / 3 + i] =
            static_cast<unsigned char>(i * 37 + 11);
    }
    for (std::size_t i = 0; i + 8 < first.size(); ++i) {
        if (first[i] == 0xFF && first[i + 1] == 0xC0) { // SOF0: length, precision, height, width
            // Zeroes the two width bytes at the first SOF0. The first case is baseline, so one is
            // present.
            damaged[2].file[i + 7] = damaged[2].file[i + 8] = 0;
            break;
        }
    }
    for (const Damage& d : damaged) {
        const Decoded o = DecodeJpeg(d.file, plain);
        Line(std::string("jpeg damage ") + d.name + ": " + o.said + ", " + Digest(o.pixels));
        // Each damaged file must bring an error or at least one warning.
        Check(o.said != "read", std::string("JPEG with ") + d.name + " read without a word");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // One argument, or two when the second is exactly --float. Anything else prints usage and
    // exits 2.
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--float") != 0)) {
        std::fprintf(stderr, "usage: %s REPORT [--float]\n", argv[0]);
        return 2;
    }
    // The old report is removed first, so a failed run leaves none. The result is ignored, since
    // the file may not exist.
    std::remove(argv[1]);
    // Versions head the report, so builds against different library versions give different files.
    Line(std::string("zlib ") + zlibVersion());
    Line(std::string("libdeflate ") + LIBDEFLATE_VERSION_STRING);
    Line(std::string("libpng ") + png_get_libpng_ver(nullptr));
    Line("libjpeg-turbo " + std::to_string(LIBJPEG_TURBO_VERSION_NUMBER));

    // The 97×61 noisy picture (17751 bytes) followed by a smoother 320×200 one (192000 bytes),
    // 209751 bytes in all.
    Bytes data = Ramps(97, 61, 3, 8, 12).samples;
    const Bytes smooth = Ramps(320, 200, 3, 8, 2).samples;
    data.insert(data.end(), smooth.begin(), smooth.end());
    CheckLibdeflate(data);
    CheckZlib(data);
    CheckPng();
    // The checks at 788 mean argc is 3 only when --float was given.
    CheckJpeg(argc == 3);

    // Any failure means no report and exit 1. Every failure is listed.
    if (!g_failures.empty()) {
        for (const std::string& f : g_failures) {
            std::fprintf(stderr, "FAILED: %s\n", f.c_str());
        }
        return 1;
    }
    // Binary mode, so Windows writes no CRLF and both reports stay byte for byte the same.
    std::FILE* out = std::fopen(argv[1], "wb");
    bool written = out != nullptr;
    for (const std::string& line : g_lines) {
        // After the first failed write, nothing more is written.
        written = written && std::fprintf(out, "%s\n", line.c_str()) > 0;
    }
    // The close is tried only on an open file, and a failed close also counts as not written.
    written = out != nullptr && std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu results, all as expected, in %s\n", g_lines.size(), argv[1]);
    return 0;
}
