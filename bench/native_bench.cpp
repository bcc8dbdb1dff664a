// The benchmark of the native build, on Google Benchmark: the plug-in's
// exports called directly, over the POSIX stand-in's kernel services.
//
//   nelvo_bench [--dir=DIR] [--sizes=WxH,...] [--plot-table=FILE] [benchmark flags]
//
// Each group of compared cases (bench/cases.h) is one benchmark, its members
// taking turns within it (bench/rotation.h). By default every group runs 9
// times, for at least 0.3 s each, the groups in random order, and the report
// uses the median of the 9.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/report.h"

namespace {

// One repetition of a group: kMinTurns turns an iteration, iterations until
// Google Benchmark has enough time, then each member's time per call and the
// ratios between them as counters.
void RunGroup(benchmark::State& state, const Group& group, Tally* tally)
{
    ClearTally(tally);
    for (auto _ : state) {
        double seconds = 0;
        for (std::uint64_t turn = 0; turn < kMinTurns; ++turn) {
            seconds += RunTurn(group, MonotonicSeconds, tally);
        }
        state.SetIterationTime(seconds);
    }
    for (const Result& r : TallyResults(group, *tally)) {
        state.counters[r.name] = r.value;
    }
}

// Prints a line per group and collects the counters of each group's median
// (or of its only run, when there is one repetition).
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    std::vector<Result> results;

    bool ReportContext(const Context& context) override
    {
        PrintBasicContext(&GetErrorStream(), context);
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!(single || median) || run.error_occurred) {
                continue;
            }
            std::printf("%s (%s of %lld):\n", run.run_name.function_name.c_str(),
                        single ? "one run" : "median", static_cast<long long>(run.repetitions));
            for (const auto& counter : run.counters) {
                std::printf("    %-50s %.6g\n", counter.first.c_str(), counter.second.value);
                results.push_back({counter.first, counter.second.value});
            }
        }
        std::fflush(stdout);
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

// Our defaults go in front of the command line's flags, so that those win.
void AddOurDefaults(std::vector<char*>* args)
{
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char minTime[] = "--benchmark_min_time=0.3";
    args->insert(args->begin() + 1, {repetitions, interleave, aggregates, minTime});
}

// Each group as one benchmark of manual time, whose tally lives as long as
// `tallies` does.
void RegisterGroups(const std::vector<Group>& groups, std::vector<Tally>* tallies)
{
    for (const Group& group : groups) {
        tallies->push_back(CalibrateTally(group, MonotonicSeconds));
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group* group = &groups[g];
        Tally* tally = &(*tallies)[g];
        benchmark::RegisterBenchmark(group->name.c_str(),
                                     [group, tally](benchmark::State& state) {
                                         RunGroup(state, *group, tally);
                                     })
            ->UseManualTime();
    }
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

    AddOurDefaults(&args);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }

    if (!EnsurePictures(dir, sizes)) {
        return 1;
    }
    const ExportTable dll{GetPluginInfo, IsSupported, GetPictureInfo, GetPicture};
    std::vector<Group> groups = MakeGroups(dll, dir, sizes);
    std::vector<Tally> tallies;
    RegisterGroups(groups, &tallies);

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
