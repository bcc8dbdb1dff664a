#include "tools/qg3/commands.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "tools/qg3/image_files.h"

namespace {

// Runs task(0) … task(count - 1), each once, on up to `jobs` threads (one
// per core when 0), each thread taking the next file as it becomes free.
void RunBatch(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& task)
{
    if (jobs == 0) {
        jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            task(i);
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < std::min<std::size_t>(jobs, count); ++t) {
        helpers.emplace_back(work);
    }
    work();
    for (auto& helper : helpers) {
        helper.join();
    }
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

bool ShowBar(const Options& options, const Progress& progress)
{
    return !options.quiet && StderrIsTerminal() &&
           (progress.files >= kBarFiles || progress.total >= kBarBytes);
}

void DecodeOne(const std::string& input, const std::string& output, OutputFormat format,
               ProgressShare& progress)
{
    InputFile in = OpenInput(input);
    Qg3Facts facts = ExamineQg3(in.get());
    CheckDecodable(facts, format);
    if (format == OutputFormat::Bmp) {
        OutputFile out(output);
        DecodeToBmp(in.get(), facts, out, progress);
        out.Commit();
        return;
    }
    std::vector<unsigned char> rgb = DecodeToRgb(in.get(), facts, progress);
    OutputFile out(output);
    WritePng(rgb.data(), facts.header.width, facts.header.height, out);
    out.Commit();
}

#ifdef _WIN32
constexpr const char* kSeparators = "/\\:";
#else
constexpr const char* kSeparators = "/";
#endif

} // namespace

std::string OutputPath(const std::string& input, const std::string& folder,
                       const std::string& extension)
{
    std::size_t slash = input.find_last_of(kSeparators);
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = input.substr(nameStart);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    if (folder.empty()) {
        return input.substr(0, nameStart) + name + extension;
    }
    bool separated = std::string(kSeparators).find(folder.back()) != std::string::npos;
    return folder + (separated ? "" : "/") + name + extension;
}

int RunInfo(const Options& options)
{
    const auto& files = options.files;
    std::vector<std::string> lines(files.size());
    std::vector<char> decodable(files.size(), 0);
    RunBatch(files.size(), options.jobs, [&](std::size_t i) {
        std::string reason = Attempt([&] {
            InputFile in = OpenInput(files[i]);
            Qg3Facts facts = ExamineQg3(in.get());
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
    const auto& files = options.files;
    if (!options.outputFolder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.outputFolder, error);
        if (error) {
            Report(options.outputFolder, "cannot create the folder: " + error.message());
            return kExitSomeFileFailed;
        }
    }
    const char* extension = options.format == OutputFormat::Bmp ? ".bmp" : ".png";
    std::vector<std::string> outputs;
    std::vector<std::string> reasons(files.size());
    std::set<std::string> taken;
    for (std::size_t i = 0; i < files.size(); ++i) {
        outputs.push_back(OutputPath(files[i], options.outputFolder, extension));
        if (!taken.insert(outputs[i]).second) {
            // Two inputs named alike: the second would overwrite the first.
            reasons[i] = "its output " + outputs[i] + " is an earlier file's output too";
        }
    }

    Progress progress;
    std::vector<ProgressShare> shares = Shares(files, progress);
    {
        ProgressBar bar(progress, ShowBar(options, progress));
        RunBatch(files.size(), options.jobs, [&](std::size_t i) {
            if (reasons[i].empty()) {
                reasons[i] = Attempt(
                    [&] { DecodeOne(files[i], outputs[i], options.format, shares[i]); });
            }
            shares[i].Finish();
        });
    }
    return ReportAll(files, reasons);
}

int RunEncode(const Options& options)
{
    const std::string& image = options.files[0];
    const std::string& output = options.files[1];
    Progress progress;
    std::vector<ProgressShare> shares = Shares({image}, progress);
    std::string reason;
    {
        ProgressBar bar(progress, ShowBar(options, progress));
        reason = Attempt([&] {
            InputFile in = OpenInput(image);
            RgbImage picture = LoadRgb(in.get(), shares[0]);
            OutputFile out(output);
            EncodeRgb(picture.rgb.get(), picture.width, picture.height, out, shares[0]);
            out.Commit();
        });
        shares[0].Finish();
    }
    return ReportAll({image}, {reason});
}
