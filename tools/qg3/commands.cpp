#include "tools/qg3/commands.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "tools/qg3/bmp_write.h"
#include "tools/qg3/files.h"
#include "tools/qg3/outputs.h"
#include "tools/qg3/parallel.h"
#include "tools/qg3/picture_read.h"
#include "tools/qg3/png_write.h"
#include "tools/qg3/progress.h"
#include "tools/qg3/qg3_file.h"

namespace {

// Lets jobs start only while the memory they say they need fits beside
// what the running ones hold; one job may always run.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}

    void Take(std::uint64_t bytes)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= limit_; });
        held_ += bytes;
    }
    void Give(std::uint64_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ -= bytes;
        }
        freed_.notify_all();
    }

private:
    std::uint64_t limit_;
    std::uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

// The threads that `-j` asks for: one per core when 0.
unsigned ThreadCount(unsigned jobs)
{
    return jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

// Runs `step` and returns the reason it failed, or an empty string.
std::string Attempt(const std::function<void()>& step)
{
    try {
        step();
        return {};
    } catch (const Failure& failure) {
        return failure.what();
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::length_error&) {
        return "not enough memory";
    }
}

void Report(const std::string& file, const std::string& reason)
{
    // A name with a space is quoted, so that where it ends is plain and it
    // can be pasted back into a command line as it is.
    const std::string shown = Printable(file);
    const bool quoted = shown.find(' ') != std::string::npos;
    Print(stderr, "qg3: " + (quoted ? "\"" + shown + "\"" : shown) + ": " + Printable(reason) + "\n");
}

// Reports each failure in the order the files were named.
int ReportAll(const std::vector<std::string>& files, const std::vector<std::string>& reasons)
{
    int status = kExitOk;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!reasons[i].empty()) {
            Report(files[i], reasons[i]);
            status = kExitSomeFileFailed;
        }
    }
    return status;
}

std::uint64_t LengthOrZero(const std::string& path)
{
    std::error_code error;
    std::uintmax_t length = std::filesystem::file_size(FilePath(path), error);
    return error ? 0 : length;
}

// A bar is worth showing for a batch of many files or much data, and only
// where it can be redrawn in place.
constexpr std::size_t kBarFiles = 10;
constexpr std::uint64_t kBarBytes = 8u << 20;

// Gives each file its share of `progress`, by length.
std::vector<ProgressShare> Shares(const std::vector<std::string>& files, Progress& progress)
{
    std::vector<ProgressShare> shares;
    for (const auto& file : files) {
        std::uint64_t share = LengthOrZero(file) + 1;
        shares.push_back(ProgressShare{&progress, share, 0});
        progress.total += share;
    }
    progress.files = static_cast<std::uint32_t>(files.size());
    return shares;
}

// Holds a share of the budget while it lives.
class BudgetShare {
public:
    BudgetShare(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes)
    {
        budget_.Take(bytes_);
    }
    ~BudgetShare() { budget_.Give(bytes_); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

private:
    MemoryBudget& budget_;
    std::uint64_t bytes_;
};

// What one file's conversion may read and hold, planned from its first
// bytes before anything more is read.
struct Need {
    std::uint64_t bytes; // the most bytes of input read
    std::uint64_t held;  // memory held at once, by estimate
    std::string tooLarge; // why an input of more bytes is refused
};

// The first bytes of an input, read before anything is planned: every
// header, and the segments before a JPEG's frame header as cameras write
// them. A JPEG whose size is not found yet is read on, up to the most.
constexpr std::size_t kHeadBytes = std::size_t{64} << 10;
constexpr std::size_t kMostHeadBytes = std::size_t{1} << 20;

void ReadHead(Source& source, std::vector<unsigned char>& bytes)
{
    for (std::size_t want = kHeadBytes; want <= kMostHeadBytes; want += kHeadBytes) {
        source.Fill(bytes, want);
        if (bytes.size() < want || KindOf(bytes.data(), bytes.size()) != ImageKind::Jpeg ||
            PeekDimensions(bytes.data(), bytes.size())) {
            return;
        }
    }
}

using Planner = std::function<Need(const Source&, const std::vector<unsigned char>&)>;
using Converter = std::function<void(Source&, std::vector<unsigned char>&, const Need&,
                                     const std::string&, ProgressShare&)>;

// Converts one file under the budget: `bytes` holds the input's head when
// `convert` is called.
void Convert(const std::string& input, const std::string& output, MemoryBudget& budget,
             const Planner& plan, const Converter& convert, ProgressShare& progress)
{
    Source source(input);
    std::vector<unsigned char> bytes;
    ReadHead(source, bytes);
    Need need = plan(source, bytes);
    BudgetShare share(budget, need.held);
    convert(source, bytes, need, output, progress);
}

Need PlanDecode(const Source& source, const std::vector<unsigned char>& head, OutputFormat format,
                std::uint64_t maxPixels)
{
    // The length is unknown on a stream until all has arrived; the
    // header's sizes are checked first all the same.
    Qg3Facts facts = ExamineQg3(head.data(), head.size(),
                                source.Length().value_or(~std::uint64_t{0}));
    CheckDecodable(facts, format, maxPixels);
    const std::uint64_t fileBytes = Qg3FileBytes(facts.header.width, facts.header.height);
    // PNG output holds its compressed rows, and each thread a piece of the
    // filtered rows on the way.
    const std::uint64_t perPixel = format == OutputFormat::Bmp ? 0 : 6;
    return Need{fileBytes,
                fileBytes + perPixel * std::uint64_t{facts.header.width} * facts.header.height,
                {}};
}

void DecodeOne(Source& source, std::vector<unsigned char>& bytes, const Need& need,
               const std::string& output, OutputFormat format, const Options& options,
               const PngSettings& png, ProgressShare& progress)
{
    Qg3Facts facts = ExamineQg3(bytes.data(), bytes.size(),
                                source.Length().value_or(~std::uint64_t{0}));
    source.Fill(bytes, need.bytes, ProgressPart{&progress, 0, 0.1});
    if (bytes.size() < need.bytes) {
        facts.fileLength = bytes.size();
        CheckDecodable(facts, format, options.maxPixels); // says how much is missing
    }
    Output out(output);
    const ProgressPart writing{&progress, 0.1, 1};
    if (format == OutputFormat::Bmp) {
        WriteBmp(bytes.data() + kFileHeaderSize, facts.header.width, facts.header.height, out,
                 writing);
    } else {
        WritePng(bytes.data() + kFileHeaderSize, facts.header.width, facts.header.height,
                 png, out, writing);
    }
    out.Commit();
}

Need PlanEncode(const Source& source, const std::vector<unsigned char>& head,
                std::uint64_t maxPixels)
{
    const ImageKind kind = CheckPictureHead(head.data(), head.size(), maxPixels);
    // The size the header claims bounds the reading where it is a size
    // within the limit (a BMP's is checked only later); else the limit does.
    const std::uint64_t limit = std::min(maxPixels, kMostPixelsHeld);
    std::optional<Dimensions> claimed = PeekDimensions(head.data(), head.size());
    std::uint64_t pixels = limit;
    std::uint64_t height = limit;
    const bool sized = claimed && claimed->width > 0 && claimed->height > 0 &&
                       claimed->width <= limit && claimed->height <= limit &&
                       claimed->width * claimed->height <= limit;
    if (sized) {
        pixels = claimed->width * claimed->height;
        height = claimed->height;
    }
    const std::uint64_t most = MostFileBytes(kind, pixels, height);
    const std::string tooLarge =
        sized ? "larger than any " + SizeText(claimed->width, claimed->height) + " picture (" +
                    std::to_string(most) + " bytes)"
        : limit < maxPixels
            ? "larger than any picture a 32-bit qg3 can hold (" + std::to_string(most) + " bytes)"
            : "larger than any picture within the pixel limit (" + std::to_string(most) +
                  " bytes; --max-pixels raises it)";
    if (source.Length() && *source.Length() > most) {
        throw Failure(tooLarge);
    }
    // A stream's bytes are held twice over for a moment as they are joined.
    const std::uint64_t read = source.Length() ? *source.Length() : 2 * most;
    // The picture is held as RGB565, with an interlaced PNG's rows besides
    // or, as it is turned upright, twice.
    return Need{most, read + 4 * pixels, tooLarge};
}

void EncodeOne(Source& source, std::vector<unsigned char>& bytes, const Need& need,
               const std::string& output, const Options& options, ProgressShare& progress)
{
    source.ReadRest(bytes, need.bytes, need.tooLarge, ProgressPart{&progress, 0, 0.2});
    Picture picture = ReadPicture(bytes.data(), bytes.size(), options.maxPixels,
                                  options.asStored, ProgressPart{&progress, 0.2, 0.9});
    std::vector<unsigned char>().swap(bytes);
    Output out(output);
    WriteQg3(picture, out);
    out.Commit();
}

// Runs `convert` for each file whose output could be planned, with a
// progress bar where one helps.
int RunConversions(const Options& options, const Plan& outputs, const Planner& plan,
                   const Converter& convert)
{
    const auto& files = options.files;
    std::vector<std::string> reasons = outputs.reasons;
    Progress progress;
    std::vector<ProgressShare> shares = Shares(files, progress);
    MemoryBudget budget(kMemoryBudget);
    {
        bool show = !options.quiet && StderrIsTerminal() &&
                    (progress.files >= kBarFiles || progress.total >= kBarBytes);
        ProgressBar bar(progress, show);
        ParallelFor(files.size(), ThreadCount(options.jobs), [&](std::size_t i) {
            if (reasons[i].empty()) {
                reasons[i] = Attempt([&] {
                    Convert(files[i], outputs.outputs[i], budget, plan, convert, shares[i]);
                });
            }
            shares[i].Finish();
        });
    }
    return ReportAll(files, reasons);
}

// A stream is counted this far past the end of its picture, to tell how
// much follows it, and no further: it may not end.
constexpr std::uint64_t kMostExtraCounted = std::uint64_t{64} << 20;

// What `input` is, read no further than its header and, for a stream, the
// picture's bytes and a little more.
Qg3Facts InfoOf(const std::string& input)
{
    Source source(input);
    unsigned char head[kFileHeaderSize];
    std::size_t got = source.Read(head, sizeof head);
    Qg3Facts facts = ExamineQg3(head, got, source.Length().value_or(got));
    if (!source.Length() && facts.fits) {
        // Counted as it goes by, never held.
        std::uint64_t most =
            Qg3FileBytes(facts.header.width, facts.header.height) + kMostExtraCounted;
        facts.fileLength += source.Skip(most - got + 1);
        if (facts.fileLength > most) {
            facts.fileLength = most;
            facts.moreFollows = true;
        }
    }
    return facts;
}

} // namespace

std::string Printable(const std::string& text)
{
    std::string shown;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            static const char kDigits[] = "0123456789abcdef";
            shown += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
        }
    }
    return shown;
}

int RunInfo(const Options& options)
{
    const auto& files = options.files;
    std::vector<std::string> lines(files.size());
    std::vector<char> decodable(files.size(), 0);
    ParallelFor(files.size(), ThreadCount(options.jobs), [&](std::size_t i) {
        std::string reason = Attempt([&] {
            Qg3Facts facts = InfoOf(files[i]);
            lines[i] = DescribeQg3(facts);
            decodable[i] = IsDecodable(facts);
        });
        if (!reason.empty()) {
            lines[i] = reason;
        }
    });
    int status = kExitOk;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Print(stdout, Printable(files[i]) + ": " + Printable(lines[i]) + "\n");
        if (decodable[i] == 0) {
            status = kExitSomeFileFailed;
        }
    }
    return status;
}

int RunDecode(const Options& options)
{
    // The command line has settled the format.
    const OutputFormat format = options.format.value_or(OutputFormat::Png);
    Plan outputs = PlanOutputs(options, format == OutputFormat::Bmp ? ".bmp" : ".png");
    // Threads that the batch leaves idle share the compression of each picture.
    PngSettings png = options.png;
    unsigned threads = ThreadCount(options.jobs);
    png.threads = threads / static_cast<unsigned>(
                                std::clamp<std::size_t>(options.files.size(), 1, threads));
    return RunConversions(
        options, outputs,
        [&](const Source& source, const std::vector<unsigned char>& head) {
            return PlanDecode(source, head, format, options.maxPixels);
        },
        [&](Source& source, std::vector<unsigned char>& bytes, const Need& need,
            const std::string& output, ProgressShare& progress) {
            DecodeOne(source, bytes, need, output, format, options, png, progress);
        });
}

int RunEncode(const Options& options)
{
    Plan outputs = PlanOutputs(options, ".qg3");
    return RunConversions(
        options, outputs,
        [&](const Source& source, const std::vector<unsigned char>& head) {
            return PlanEncode(source, head, options.maxPixels);
        },
        [&](Source& source, std::vector<unsigned char>& bytes, const Need& need,
            const std::string& output, ProgressShare& progress) {
            EncodeOne(source, bytes, need, output, options, progress);
        });
}
