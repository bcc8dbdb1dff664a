// PNG written by qg3 itself: the rows filtered, compressed in pieces by
// libdeflate (and by zlib where it does better), and joined into one stream.
#include "imageio/png_write.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "imageio/big_endian.h"
#include "imageio/deflate_join.h"
#include "imageio/failure.h"
#include "imageio/parallel.h"
#include "imageio/png_chunks.h"
#include "imageio/png_filters.h"

namespace {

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

// The settings below were measured against Pillow and ffmpeg; why each is
// what it is, with the figures, is in docs/qg3-speed.md.

// libdeflate's levels (1 to 12): zlib's default size in a fraction of its time.
constexpr int kDefaultLevel = 7;
constexpr int kFastLevel = 6;

// Rows are compressed in pieces of about this much filtered data, one a
// thread; the pieces, and so the file, do not depend on the thread count.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;

// What a thread's buffers may keep between pictures: a piece's rows as
// RGB and filtered, and their compressed form, with room to spare.
constexpr std::size_t kKeptBytes = 2 * kPieceBytes;

// Each piece's filter is the one whose trial on a sample of its rows (runs
// spread through it, an eighth of it within these bounds) compresses best.
constexpr std::size_t kSampleShare = 8;
constexpr std::size_t kLeastSampleBytes = 16u << 10;
constexpr std::size_t kMostSampleBytes = 512u << 10;
constexpr std::size_t kSampleRuns = 4;
constexpr int kTrialLevel = 5;

// Pieces that libdeflate shrinks below 1/kFarRatio are tried with zlib's
// deepest search too, which does better than libdeflate's blocks there.
constexpr std::size_t kFarRatio = 256;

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

// Makes pieces, on one thread at a time.
class PieceMaker {
public:
    void Start(const PngPicture& picture, int level, bool deep)
    {
        picture_ = &picture;
        if (!trialCompressor_) {
            trialCompressor_ = MakeCompressor(kTrialLevel);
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
    // they are not held while the maker waits for other pictures.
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
        const std::uint32_t rows = end - first;
        LoadRows(first, end);
        Piece piece;
        piece.length = (picture_->rowBytes + 1) * rows;
        filtered_.resize(piece.length);
        FilterRows(ChooseFilter(rows), 0, rows, filtered_.data());
        piece.adler = libdeflate_adler32(1, filtered_.data(), piece.length);
        piece.bytes = Compress(last);
        return piece;
    }

private:
    unsigned char* Row(std::size_t i) { return &rgb_[picture_->rowBytes * i]; }

    // The row above `first`, then rows [first, end), as RGB.
    void LoadRows(std::uint32_t first, std::uint32_t end)
    {
        const std::size_t rowBytes = picture_->rowBytes;
        rgb_.resize(rowBytes * (end - first + 1));
        if (first == 0) {
            std::memset(Row(0), 0, rowBytes); // what PNG's filters see above the top row
        }
        for (std::uint32_t y = first == 0 ? first : first - 1; y < end; ++y) {
            Qg3RowToRgb(picture_->pixels + 2 * std::size_t{picture_->width} * y,
                        picture_->width, picture_->colours, Row(y + 1 - first));
        }
    }

    // Filters the loaded rows [from, from + count) into `out`.
    void FilterRows(RowFilter filter, std::uint32_t from, std::uint32_t count,
                    unsigned char* out)
    {
        const std::size_t rowBytes = picture_->rowBytes;
        for (std::uint32_t i = from; i < from + count; ++i, out += rowBytes + 1) {
            FilterRow(filter, Row(i + 1), Row(i), rowBytes, out);
        }
    }

    RowFilter ChooseFilter(std::uint32_t rows)
    {
        const std::size_t filteredRow = picture_->rowBytes + 1;
        const std::size_t sampleBytes = std::clamp(filteredRow * rows / kSampleShare,
                                                   kLeastSampleBytes, kMostSampleBytes);
        std::uint32_t runs = kSampleRuns;
        std::uint32_t runRows = static_cast<std::uint32_t>(
            std::max<std::size_t>(1, sampleBytes / kSampleRuns / filteredRow));
        if (std::uint64_t{runs} * runRows >= rows) {
            runs = 1;
            runRows = rows;
        }
        RowFilter chosen = RowFilter::Paeth;
        std::size_t smallest = SampleSize(chosen, rows, runs, runRows);
        for (RowFilter filter : {RowFilter::None, RowFilter::Sub, RowFilter::Up}) {
            std::size_t size = SampleSize(filter, rows, runs, runRows);
            if (size < smallest) {
                smallest = size;
                chosen = filter;
            }
        }
        return chosen;
    }

    // The size of `runs` runs of `runRows` rows, spread evenly through the
    // piece's `rows`, filtered with `filter` and compressed quickly.
    std::size_t SampleSize(RowFilter filter, std::uint32_t rows, std::uint32_t runs,
                           std::uint32_t runRows)
    {
        const std::size_t filteredRow = picture_->rowBytes + 1;
        sample_.resize(filteredRow * runs * runRows);
        for (std::uint32_t r = 0; r < runs; ++r) {
            std::uint32_t start = std::min(
                rows - runRows, static_cast<std::uint32_t>(
                                    (std::uint64_t{rows} * (2 * r + 1)) / (2 * runs) -
                                    (runs > 1 ? runRows / 2 : 0)));
            FilterRows(filter, start, runRows, &sample_[filteredRow * runRows * r]);
        }
        libdeflate_compressor* trial = trialCompressor_.get();
        trial_.resize(libdeflate_deflate_compress_bound(trial, sample_.size()));
        return libdeflate_deflate_compress(trial, sample_.data(), sample_.size(), trial_.data(),
                                           trial_.size());
    }

    // The filtered rows as raw deflate, final if `last` and else left open
    // at a byte boundary for the next piece to go on from.
    std::vector<unsigned char> Compress(bool last)
    {
        const std::size_t length = filtered_.size();
        compressed_.resize(libdeflate_deflate_compress_bound(compressor_.get(), length) +
                           kDeflateOpeningBytes);
        std::size_t size = libdeflate_deflate_compress(compressor_.get(), filtered_.data(),
                                                       length, compressed_.data(),
                                                       compressed_.size());
        if (size == 0) {
            throw std::bad_alloc(); // the bound is always enough
        }
        if (deepWanted_ && size < length / kFarRatio &&
            length <= std::numeric_limits<uInt>::max() && DeepCompress(last, size)) {
            return {trial_.data(), trial_.data() + deep_->total_out};
        }
        if (!last) {
            std::optional<DeflateTail> tail = FindDeflateTail(compressed_.data(), size);
            if (!tail) {
                throw Failure("libdeflate's output did not decode");
            }
            size = OpenDeflateEnd(compressed_.data(), size, *tail);
        }
        return {compressed_.data(), compressed_.data() + size};
    }

    // Compresses filtered_ with zlib's deepest search into trial_, ending
    // the stream if `last` and else leaving it open at a byte boundary.
    // False unless that takes fewer than `within` bytes; libdeflate's
    // stream in compressed_ is left as it was, to be used instead.
    bool DeepCompress(bool last, std::size_t within)
    {
        trial_.resize(within);
        deflateReset(deep_.get());
        deep_->next_in = filtered_.data();
        deep_->avail_in = static_cast<uInt>(filtered_.size());
        deep_->next_out = trial_.data();
        deep_->avail_out = static_cast<uInt>(within);
        int result = deflate(deep_.get(), last ? Z_FINISH : Z_SYNC_FLUSH);
        return last ? result == Z_STREAM_END : result == Z_OK && deep_->avail_out > 0;
    }

    const PngPicture* picture_ = nullptr;
    Compressor trialCompressor_;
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

// Makers not in use, with their buffers and compressors, for the next piece
// of any picture on any thread: a batch of small pictures would otherwise
// spend much of its time having fresh memory mapped in. There are as many as
// pieces were ever made at once. (Not one a thread, in a thread_local: the
// threads come and go, and a Windows build frees a thread's thread_local
// objects before it runs their destructors.)
class MakerPool {
public:
    std::unique_ptr<PieceMaker> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.empty()) {
            return std::make_unique<PieceMaker>();
        }
        std::unique_ptr<PieceMaker> maker = std::move(idle_.back());
        idle_.pop_back();
        return maker;
    }

    void Give(std::unique_ptr<PieceMaker> maker)
    {
        maker->Trim();
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(std::move(maker));
    }

    static MakerPool& Shared()
    {
        static MakerPool pool;
        return pool;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<PieceMaker>> idle_;
};

// The picture's rows as pieces of one deflate stream, made on as many
// threads as the settings allow.
std::vector<Piece> CompressPieces(const PngPicture& picture, const PngSettings& settings,
                                  const ProgressPart& progress)
{
    const std::uint32_t height = picture.height;
    const std::uint32_t pieceRows = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(kPieceBytes / (picture.rowBytes + 1), 1, height));
    const std::uint32_t count = (height + pieceRows - 1) / pieceRows;
    const int level = settings.fast ? kFastLevel : kDefaultLevel;
    std::vector<Piece> pieces(count);
    std::mutex progressMutex;
    std::uint32_t done = 0;
    ParallelFor(count, settings.threads, [&](std::size_t i) {
        std::unique_ptr<PieceMaker> maker = MakerPool::Shared().Take();
        maker->Start(picture, level, !settings.fast);
        auto first = static_cast<std::uint32_t>(i * pieceRows);
        pieces[i] = maker->Make(first, std::min(height, first + pieceRows), i + 1 == count);
        MakerPool::Shared().Give(std::move(maker));
        std::lock_guard<std::mutex> lock(progressMutex);
        progress.Reach(0.99 * ++done / count);
    });
    return pieces;
}

// Makes the pieces one zlib stream: its header before the first, and the
// Adler-32 of all the filtered rows after the last.
void FrameZlibStream(std::vector<Piece>& pieces, bool fast)
{
    std::uint32_t adler = 1;
    for (const Piece& piece : pieces) {
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length)));
    }
    // Deflate with a 32 KiB window, and the level it was made at, roughly.
    const unsigned char zlibHeader[2] = {0x78, static_cast<unsigned char>(fast ? 0x5E : 0xDA)};
    pieces.front().bytes.insert(pieces.front().bytes.begin(), zlibHeader, zlibHeader + 2);
    unsigned char check[4];
    Store32Big(check, adler);
    pieces.back().bytes.insert(pieces.back().bytes.end(), check, check + 4);
}

constexpr std::size_t kIdatBytes = std::size_t{1} << 20;

} // namespace

void WritePng(const unsigned char* pixels, std::uint32_t width, std::uint32_t height,
              const PngSettings& settings, ByteSink& out, const ProgressPart& progress)
{
    const PngPicture picture{pixels, width, height, settings.colours, 3 * std::size_t{width}};
    std::vector<Piece> pieces = CompressPieces(picture, settings, progress);
    FrameZlibStream(pieces, settings.fast);

    out.Write(kPngSignature, sizeof kPngSignature);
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
