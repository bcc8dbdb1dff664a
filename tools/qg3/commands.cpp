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
    std::fprintf(stderr, "qg3: %s: %s\n", file.c_str(), reason.c_str());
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
    std::uintmax_t length = std::filesystem::file_size(path, error);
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

// How much a job holds, from its file and its picture's size: the file's
// bytes, and `perPixel` bytes for each pixel the header claims.
std::uint64_t Estimate(std::uint64_t fileBytes, const unsigned char* head, std::size_t got,
                       std::uint64_t perPixel)
{
    std::optional<Dimensions> size = PeekDimensions(head, got);
    std::uint64_t pixels = size ? std::min<std::uint64_t>(size->width * size->height,
                                                          std::uint64_t{1} << 40)
                                : 0;
    return fileBytes + perPixel * pixels;
}

// Runs one file's conversion under the budget: `head` holds the input's
// first bytes when `convert` is called.
void Convert(const std::string& input, MemoryBudget& budget, std::uint64_t perPixel,
             const std::function<void(Source&, std::vector<unsigned char>&)>& convert)
{
    Source source(input);
    std::vector<unsigned char> head(64 * 1024);
    head.resize(source.Read(head.data(), head.size()));
    std::uint64_t bytes =
        Estimate(source.Length().value_or(head.size()), head.data(), head.size(), perPixel);
    budget.Take(bytes);
    try {
        convert(source, head);
    } catch (...) {
        budget.Give(bytes);
        throw;
    }
    budget.Give(bytes);
}

void DecodeOne(Source& source, std::vector<unsigned char>& bytes, const std::string& output,
               OutputFormat format, const Options& options, const PngSettings& png,
               ProgressShare& progress)
{
    // The length is unknown on a pipe until all has arrived; the header's
    // sizes are checked first all the same.
    Qg3Facts facts = ExamineQg3(bytes.data(), bytes.size(),
                                source.Length().value_or(~std::uint64_t{0}));
    CheckDecodable(facts, format, options.maxPixels);
    std::uint64_t needed = kFileHeaderSize + facts.pixelBytes;
    source.Fill(bytes, needed);
    if (bytes.size() < needed) {
        facts.fileLength = bytes.size();
        CheckDecodable(facts, format, options.maxPixels); // says how much is missing
    }
    Output out(output);
    if (format == OutputFormat::Bmp) {
        WriteBmp(bytes.data() + kFileHeaderSize, facts.header.width, facts.header.height, out,
                 progress);
    } else {
        WritePng(bytes.data() + kFileHeaderSize, facts.header.width, facts.header.height,
                 png, out, progress);
    }
    out.Commit();
}

// A file that could hold a picture within the pixel limit: 16-bit RGBA
// without compression is 8 bytes a pixel, and metadata gets a little more.
std::uint64_t MostBytes(std::uint64_t maxPixels)
{
    return 8 * maxPixels + (std::uint64_t{64} << 20);
}

void EncodeOne(Source& source, std::vector<unsigned char>& bytes, const std::string& output,
               const Options& options)
{
    source.ReadRest(bytes, MostBytes(options.maxPixels));
    Picture picture = ReadPicture(bytes.data(), bytes.size(), options.maxPixels);
    std::vector<unsigned char>().swap(bytes);
    Output out(output);
    WriteQg3(picture, out);
    out.Commit();
}

// Runs `convert` for each file whose output could be planned, with a
// progress bar where one helps.
int RunConversions(const Options& options, const Plan& plan, std::uint64_t perPixel,
                   const std::function<void(Source&, std::vector<unsigned char>&,
                                            const std::string&, ProgressShare&)>& convert)
{
    const auto& files = options.files;
    std::vector<std::string> reasons = plan.reasons;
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
                    Convert(files[i], budget, perPixel,
                            [&](Source& source, std::vector<unsigned char>& bytes) {
                                convert(source, bytes, plan.outputs[i], shares[i]);
                            });
                });
            }
            shares[i].Finish();
        });
    }
    return ReportAll(files, reasons);
}

} // namespace

int RunInfo(const Options& options)
{
    const auto& files = options.files;
    std::vector<std::string> lines(files.size());
    std::vector<char> decodable(files.size(), 0);
    ParallelFor(files.size(), ThreadCount(options.jobs), [&](std::size_t i) {
        std::string reason = Attempt([&] {
            Source source(files[i]);
            unsigned char head[kFileHeaderSize];
            std::size_t got = source.Read(head, sizeof head);
            std::uint64_t length = got;
            if (source.Length()) {
                length = *source.Length();
            } else {
                // A pipe: counted as it goes by, never held.
                std::vector<unsigned char> piece(1 << 16);
                for (std::size_t n; (n = source.Read(piece.data(), piece.size())) > 0;) {
                    length += n;
                }
            }
            Qg3Facts facts = ExamineQg3(head, got, length);
            lines[i] = DescribeQg3(facts);
            decodable[i] = IsDecodable(facts);
        });
        if (!reason.empty()) {
            lines[i] = reason;
        }
    });
    int status = kExitOk;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::printf("%s: %s\n", files[i].c_str(), lines[i].c_str());
        if (decodable[i] == 0) {
            status = kExitSomeFileFailed;
        }
    }
    return status;
}

int RunDecode(const Options& options)
{
    OutputFormat format = options.format.value_or(
        options.files.size() == 1 && EndsWith(options.output, ".bmp") ? OutputFormat::Bmp
                                                                      : OutputFormat::Png);
    Plan plan = PlanOutputs(options, format == OutputFormat::Bmp ? ".bmp" : ".png");
    // PNG output holds its compressed rows, and each thread a piece of the
    // filtered rows on the way.
    std::uint64_t perPixel = format == OutputFormat::Bmp ? 0 : 6;
    // Threads that the batch leaves idle share the compression of each picture.
    PngSettings png = options.png;
    unsigned threads = ThreadCount(options.jobs);
    png.threads = threads / static_cast<unsigned>(
                                std::clamp<std::size_t>(options.files.size(), 1, threads));
    return RunConversions(options, plan, perPixel,
                          [&](Source& source, std::vector<unsigned char>& bytes,
                              const std::string& output, ProgressShare& progress) {
                              DecodeOne(source, bytes, output, format, options, png, progress);
                          });
}

int RunEncode(const Options& options)
{
    Plan plan = PlanOutputs(options, ".qg3");
    // The picture is held as RGB565; an interlaced PNG's rows besides.
    return RunConversions(options, plan, 3,
                          [&](Source& source, std::vector<unsigned char>& bytes,
                              const std::string& output, ProgressShare&) {
                              EncodeOne(source, bytes, output, options);
                          });
}
