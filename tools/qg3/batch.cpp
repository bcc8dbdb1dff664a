#include "tools/qg3/batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "imageio/parallel.h"
#include "imageio/picture_read.h"
#include "tools/qg3/outputs.h"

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
        shares.emplace_back(&progress, share);
        progress.total += share;
    }
    progress.files = static_cast<std::uint32_t>(files.size());
    return shares;
}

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

// Converts one file under the budget.
void Convert(const std::string& input, const std::string& output, MemoryBudget& budget,
             const Planner& plan, ProgressShare& progress)
{
    Source source(input);
    std::vector<unsigned char> bytes;
    ReadHead(source, bytes);
    const Job job = plan(source, bytes);
    BudgetShare share(budget, job.held);
    job.finish(source, bytes, output, progress);
}

} // namespace

unsigned ThreadCount(unsigned jobs)
{
    return jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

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

int RunConversions(const Batch& batch, const std::string& extension, const Planner& plan)
{
    const auto& files = batch.files;
    Plan outputs = PlanOutputs(files, batch.output, batch.force, extension);
    std::vector<std::string>& reasons = outputs.reasons;
    Progress progress;
    std::vector<ProgressShare> shares = Shares(files, progress);
    MemoryBudget budget(kMemoryBudget);
    {
        bool show = !batch.quiet && StderrIsTerminal() &&
                    (progress.files >= kBarFiles || progress.total >= kBarBytes);
        ProgressBar bar(progress, show);
        ParallelFor(files.size(), ThreadCount(batch.jobs), [&](std::size_t i) {
            if (reasons[i].empty()) {
                reasons[i] = Attempt(
                    [&] { Convert(files[i], outputs.outputs[i], budget, plan, shares[i]); });
            }
            shares[i].Finish();
        });
    }
    return ReportAll(files, reasons);
}
