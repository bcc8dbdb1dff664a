// PNG through libpng and JPEG through libjpeg-turbo; PNG is written here,
// its pixel data compressed by libdeflate (and by zlib where it does better).
#include "tools/qg3/images.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>
// jpeglib.h needs <cstdio> first; jerror.h names the messages.
#include <jerror.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "tools/qg3/deflate_join.h"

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

// The two row filters we use. Our samples are widened from 5 and 6 bits,
// so unfiltered bytes take only 32 or 64 values a channel, and in grainy
// pictures whole pixels recur within deflate's reach; their differences
// take several times as many values. So a grainy picture compresses best
// unfiltered and a smooth one Paeth-filtered, and the usual pick of the
// filter whose output sums smallest is misled by those widened values.
enum class RowFilter : unsigned char { None = 0, Paeth = 4 };

// Paeth-filters bytes [from, length) of a row of 3-byte pixels (from >= 3).
void PaethBytes(const unsigned char* row, const unsigned char* above, std::size_t from,
                std::size_t length, unsigned char* out)
{
    std::size_t i = from;
#ifdef __SSE2__
    // Sixteen bytes at a time: the predictor reads only unfiltered bytes,
    // so no byte waits for another's result.
    const __m128i zero = _mm_setzero_si128();
    auto predict = [](__m128i a, __m128i b, __m128i c) {
        __m128i bc = _mm_sub_epi16(b, c);
        __m128i ac = _mm_sub_epi16(a, c);
        __m128i sum = _mm_add_epi16(bc, ac);
        __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(_mm_setzero_si128(), bc));
        __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(_mm_setzero_si128(), ac));
        __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(_mm_setzero_si128(), sum));
        // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
        __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        __m128i notB = _mm_cmpgt_epi16(pb, pc);
        __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
        return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
    };
    for (; i + 16 <= length; i += 16) {
        auto load = [](const unsigned char* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        __m128i a = load(row + i - 3);
        __m128i b = load(above + i);
        __m128i c = load(above + i - 3);
        __m128i low = predict(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                              _mm_unpacklo_epi8(c, zero));
        __m128i high = predict(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                               _mm_unpackhi_epi8(c, zero));
        __m128i predicted = _mm_packus_epi16(low, high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(load(row + i), predicted));
    }
#endif
    for (; i < length; ++i) {
        out[i] = static_cast<unsigned char>(row[i] - Paeth(row[i - 3], above[i], above[i - 3]));
    }
}

void FilterRow(RowFilter filter, const unsigned char* row, const unsigned char* above,
               std::size_t length, unsigned char* out)
{
    *out++ = static_cast<unsigned char>(filter);
    if (filter == RowFilter::None) {
        std::memcpy(out, row, length);
        return;
    }
    for (std::size_t i = 0; i < 3 && i < length; ++i) {
        out[i] = static_cast<unsigned char>(row[i] - above[i]);
    }
    PaethBytes(row, above, 3, length, out);
}

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

Compressor MakeCompressor(int level)
{
    Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor) {
        throw std::bad_alloc();
    }
    return compressor;
}

// libdeflate's levels run from 1 to 12. Level 7 makes files about the size
// of zlib's default level's in a fraction of its time. Level 6 takes about
// two thirds of that, and with the filter chosen for each piece its files
// stay smaller than zlib's default level makes of the rows unfiltered;
// level 5's do not, on photographs whose rows cross grainy and smooth
// parts alike, which no one filter suits.
constexpr int kDefaultLevel = 7;
constexpr int kFastLevel = 6;

// The rows are compressed in pieces of about this much filtered data,
// each on its own, so that several threads can share a picture. Each
// piece starts without the previous one's last 32 KiB to refer to, which
// costs little at this size; the pieces do not depend on the thread count,
// so neither does the file.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;

// What a thread's buffers may keep between pictures: a piece's rows as
// RGB and filtered, and their compressed form, with room to spare.
constexpr std::size_t kKeptBytes = 2 * kPieceBytes;

// The filter is chosen for each piece by compressing a sample of its rows
// both ways at libdeflate's fastest level: a few runs of rows spread
// through the piece, this much in all.
constexpr std::size_t kSampleBytes = 128u << 10;
constexpr std::size_t kSampleRuns = 4;

// libdeflate ends a block every 300 000 or so bytes of input, each with
// its own code tables; where the data shrinks to almost nothing, those
// tables weigh, and zlib's deepest search (whose blocks are counted in
// symbols, and which costs little where matches are long) finds more.
// Pieces that libdeflate shrinks below 1/kFarRatio are tried with it
// too, unless compressing quickly.
constexpr std::size_t kFarRatio = 16;

struct EndDeflate {
    void operator()(z_stream* z) const
    {
        deflateEnd(z);
        delete z;
    }
};

struct PngPicture {
    const unsigned char* pixels;
    std::uint32_t width;
    std::uint32_t height;
    PngColours colours;
    std::size_t rowBytes;
};

struct Piece {
    std::vector<unsigned char> bytes; // raw deflate; not final unless the last
    std::uint32_t adler = 1;
    std::size_t length = 0; // filtered bytes it holds
};

// Makes pieces on one thread. Each thread keeps one, with its buffers and
// compressors, from one picture to the next: a batch of small pictures
// would otherwise spend much of its time having fresh memory mapped in.
class PieceMaker {
public:
    static PieceMaker& OfThisThread()
    {
        thread_local PieceMaker maker;
        return maker;
    }

    void Start(const PngPicture& picture, int level, bool deep)
    {
        picture_ = &picture;
        if (!quick_) {
            quick_ = MakeCompressor(1);
        }
        if (!compressor_ || level_ != level) {
            compressor_ = MakeCompressor(level);
            level_ = level;
        }
        deepWanted_ = deep;
        if (deep && !deep_) {
            std::unique_ptr<z_stream, EndDeflate> stream(new z_stream{});
            if (deflateInit2(stream.get(), 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
                stream.release(); // deflateEnd is for streams that started
                throw std::bad_alloc();
            }
            deep_ = std::move(stream);
        }
    }

    // Lets go of buffers that a picture of very long rows made big, so that
    // they are not held while the thread goes on to other pictures.
    void Trim()
    {
        for (auto* buffer : {&compressed_, &rgb_, &filtered_, &sample_, &trial_}) {
            if (buffer->capacity() > kKeptBytes) {
                std::vector<unsigned char>().swap(*buffer);
            }
        }
    }

    // Rows [first, end) as one piece.
    Piece Make(std::uint32_t first, std::uint32_t end, bool last)
    {
        const std::size_t rowBytes = picture_->rowBytes;
        const std::uint32_t rows = end - first;
        // The row above the first, then the piece's rows, as RGB.
        rgb_.resize(rowBytes * (rows + 1));
        if (first == 0) {
            std::memset(Row(0), 0, rowBytes); // what PNG's filters see above the top row
        }
        for (std::uint32_t y = first == 0 ? first : first - 1; y < end; ++y) {
            Qg3RowToRgb(picture_->pixels + 2 * std::size_t{picture_->width} * y,
                        picture_->width, picture_->colours, false, Row(y + 1 - first));
        }
        RowFilter filter = ChooseFilter(rows);
        Piece piece;
        piece.length = (rowBytes + 1) * rows;
        filtered_.resize(piece.length);
        for (std::uint32_t i = 0; i < rows; ++i) {
            FilterRow(filter, Row(i + 1), Row(i), rowBytes, &filtered_[(rowBytes + 1) * i]);
        }
        piece.adler = libdeflate_adler32(1, filtered_.data(), piece.length);
        compressed_.resize(libdeflate_deflate_compress_bound(compressor_.get(), piece.length) +
                           kDeflateOpeningBytes);
        std::size_t size = libdeflate_deflate_compress(compressor_.get(), filtered_.data(),
                                                       piece.length, compressed_.data(),
                                                       compressed_.size());
        if (size == 0) {
            throw std::bad_alloc(); // the bound is always enough
        }
        if (deepWanted_ && size < piece.length / kFarRatio &&
            piece.length <= std::numeric_limits<uInt>::max() && DeepCompress(last, size)) {
            piece.bytes.assign(compressed_.data(), compressed_.data() + deep_->total_out);
            return piece;
        }
        if (!last) {
            std::optional<DeflateTail> tail = FindDeflateTail(compressed_.data(), size);
            if (!tail) {
                throw Failure("libdeflate's output did not decode");
            }
            size = OpenDeflateEnd(compressed_.data(), size, *tail);
        }
        piece.bytes.assign(compressed_.data(), compressed_.data() + size);
        return piece;
    }

private:
    unsigned char* Row(std::size_t i) { return &rgb_[picture_->rowBytes * i]; }

    RowFilter ChooseFilter(std::uint32_t rows)
    {
        const std::size_t filteredRow = picture_->rowBytes + 1;
        std::uint32_t runs = kSampleRuns;
        std::uint32_t runRows = static_cast<std::uint32_t>(
            std::max<std::size_t>(1, kSampleBytes / kSampleRuns / filteredRow));
        if (std::uint64_t{runs} * runRows >= rows) {
            runs = 1;
            runRows = rows;
        }
        std::size_t best = 0;
        RowFilter chosen = RowFilter::Paeth;
        for (RowFilter filter : {RowFilter::Paeth, RowFilter::None}) {
            sample_.resize(filteredRow * runs * runRows);
            unsigned char* at = sample_.data();
            for (std::uint32_t r = 0; r < runs; ++r) {
                std::uint32_t start = std::min(
                    rows - runRows, static_cast<std::uint32_t>(
                                        (std::uint64_t{rows} * (2 * r + 1)) / (2 * runs) -
                                        (runs > 1 ? runRows / 2 : 0)));
                for (std::uint32_t i = start; i < start + runRows; ++i, at += filteredRow) {
                    FilterRow(filter, Row(i + 1), Row(i), picture_->rowBytes, at);
                }
            }
            trial_.resize(libdeflate_deflate_compress_bound(quick_.get(), sample_.size()));
            std::size_t size = libdeflate_deflate_compress(quick_.get(), sample_.data(),
                                                           sample_.size(), trial_.data(),
                                                           trial_.size());
            if (best == 0 || size < best) {
                best = size;
                chosen = filter;
            }
        }
        return chosen;
    }

    // Compresses filtered_ with zlib's deepest search into compressed_,
    // ending the stream if `last` and else leaving it open at a byte
    // boundary. False unless that takes fewer than `within` bytes.
    bool DeepCompress(bool last, std::size_t within)
    {
        deflateReset(deep_.get());
        deep_->next_in = filtered_.data();
        deep_->avail_in = static_cast<uInt>(filtered_.size());
        deep_->next_out = compressed_.data();
        deep_->avail_out = static_cast<uInt>(within);
        int result = deflate(deep_.get(), last ? Z_FINISH : Z_SYNC_FLUSH);
        return last ? result == Z_STREAM_END : result == Z_OK && deep_->avail_out > 0;
    }

    const PngPicture* picture_ = nullptr;
    Compressor quick_;
    Compressor compressor_;
    int level_ = 0;
    std::unique_ptr<z_stream, EndDeflate> deep_;
    bool deepWanted_ = false;
    std::vector<unsigned char> compressed_;
    std::vector<unsigned char> rgb_;
    std::vector<unsigned char> filtered_;
    std::vector<unsigned char> sample_;
    std::vector<unsigned char> trial_;
};

constexpr std::size_t kIdatBytes = std::size_t{1} << 20;

} // namespace

void WritePng(const unsigned char* pixels, std::uint32_t width, std::uint32_t height,
              const PngSettings& settings, ByteSink& out, ProgressShare& progress)
{
    const PngPicture picture{pixels, width, height, settings.colours, 3 * std::size_t{width}};
    const std::uint32_t pieceRows = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(kPieceBytes / (picture.rowBytes + 1), 1, height));
    const std::uint32_t count = (height + pieceRows - 1) / pieceRows;
    std::vector<Piece> pieces(count);
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> done{0};
    std::mutex failedMutex;
    std::exception_ptr failed;
    const int level = settings.fast ? kFastLevel : kDefaultLevel;
    auto work = [&](bool reporting) {
        try {
            PieceMaker& maker = PieceMaker::OfThisThread();
            maker.Start(picture, level, !settings.fast);
            for (std::uint32_t i = next++; i < count; i = next++) {
                std::uint32_t first = i * pieceRows;
                pieces[i] = maker.Make(first, std::min(height, first + pieceRows), i + 1 == count);
                ++done;
                if (reporting) {
                    progress.Reach(0.99 * done / count);
                }
            }
            maker.Trim();
        } catch (...) {
            std::lock_guard<std::mutex> lock(failedMutex);
            failed = std::current_exception();
            next = count; // the others stop at their next piece
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < std::min<std::uint32_t>(std::max(1u, settings.threads), count); ++t) {
        try {
            helpers.emplace_back(work, false);
        } catch (const std::system_error&) {
            break; // those that started do the work
        }
    }
    work(true);
    for (auto& helper : helpers) {
        helper.join();
    }
    if (failed) {
        std::rethrow_exception(failed);
    }

    // The zlib stream: its header, the pieces, the Adler-32 of it all.
    std::uint32_t adler = 1;
    for (const Piece& piece : pieces) {
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length)));
    }
    // Deflate with a 32 KiB window, and the level it was made at, roughly.
    const unsigned char zlibHeader[2] = {0x78,
                                         static_cast<unsigned char>(settings.fast ? 0x5E : 0xDA)};
    pieces.front().bytes.insert(pieces.front().bytes.begin(), zlibHeader, zlibHeader + 2);
    unsigned char check[4];
    Store32Big(check, adler);
    pieces.back().bytes.insert(pieces.back().bytes.end(), check, check + 4);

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
    for (const Piece& piece : pieces) {
        const std::vector<unsigned char>& idat = piece.bytes;
        for (std::size_t at = 0; at < idat.size(); at += kIdatBytes) {
            WriteChunk(out, "IDAT", &idat[at],
                       static_cast<std::uint32_t>(std::min(kIdatBytes, idat.size() - at)));
        }
    }
    WriteChunk(out, "IEND", nullptr, 0);
    progress.Reach(1.0);
}
