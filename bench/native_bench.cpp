// The benchmark of the native build, on Google Benchmark: the plug-in's
// exports called directly, over the POSIX stand-in's kernel services.
//
//   nelvo_bench [--dir=DIR] [--sizes=WxH,...] [--plot-table=FILE] [benchmark flags]
//
// By default every case runs 5 times in random order (interleaved, so that
// a slow spell of a shared machine hits all of them alike), and the report
// uses the median of the 5.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/report.h"

namespace {

// Keeps Google Benchmark's own console output and collects each case's
// median (or its only run, when there is one repetition).
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::vector<Result> results;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((single || median) && !run.error_occurred) {
                double seconds =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                results.push_back({run.run_name.function_name, seconds});
            }
        }
    }
};

// Takes "--name=value" out of the arguments; Google Benchmark gets the rest.
bool TakeOption(std::vector<char*>* args, const char* name, std::string* value)
{
    std::string prefix = std::string("--") + name + "=";
    for (auto it = args->begin(); it != args->end(); ++it) {
        if (std::strncmp(*it, prefix.c_str(), prefix.size()) == 0) {
            *value = *it + prefix.size();
            args->erase(it);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // The Windows heap serves a large block straight from fresh pages and
    // returns them when it is freed, so every decode writes into memory
    // nobody has touched. The stand-in's blocks come from malloc, which by
    // default learns to keep freed blocks of up to 32 MiB and hands the same
    // warm memory out again, more or less often depending on what ran just
    // before. A fixed threshold makes it map and unmap every block from the
    // Windows heap's own limit of about half a megabyte up, for every case
    // alike.
    mallopt(M_MMAP_THRESHOLD, 512 << 10);

    std::vector<char*> args(argv, argv + argc);
    std::string dir = "bench-pictures";
    std::string sizeList;
    std::string plotTable;
    TakeOption(&args, "dir", &dir);
    TakeOption(&args, "plot-table", &plotTable);
    std::vector<PictureSize> sizes = ReportSizes();
    if (TakeOption(&args, "sizes", &sizeList) && !ParseSizes(sizeList, &sizes)) {
        std::fprintf(stderr, "nelvo_bench: --sizes takes WxH,WxH,...\n");
        return 2;
    }

    // Our defaults first, so that flags given on the command line win.
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char minTime[] = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, {repetitions, interleave, aggregates, minTime});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }

    if (!EnsurePictures(dir, sizes)) {
        return 1;
    }
    const ExportTable dll{GetPluginInfo, IsSupported, GetPictureInfo, GetPicture};
    std::vector<Case> cases = MakeCases(dll, dir, sizes);
    for (const Case& c : cases) {
        const Case* one = &c;
        benchmark::RegisterBenchmark(c.name.c_str(),
                                     [one](benchmark::State& state) {
                                         for (auto _ : state) {
                                             one->run();
                                         }
                                         if (one->bytes > 0) {
                                             state.SetBytesProcessed(static_cast<std::int64_t>(
                                                 one->bytes * static_cast<double>(state.iterations())));
                                         }
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    PrintReport("native build: x86-64 Linux, kernel services from the POSIX stand-in", sizes,
                reporter.results);
    if (!plotTable.empty() && !WritePlotTable(plotTable, sizes, reporter.results)) {
        std::fprintf(stderr, "nelvo_bench: cannot write %s\n", plotTable.c_str());
        return 1;
    }
    return 0;
}
