// The benchmark of the Windows build: the real NELVO.SPI loaded as a host
// loads it, timed with QueryPerformanceCounter. Run under Wine by
// scripts/bench.sh.
//
//   nelvo_bench.exe [--dir=DIR] [--sizes=WxH,...] [--plot-table=FILE]
//                   [--repetitions=N] [--min-time=SECONDS]
//
// As natively: each group of compared cases (bench/cases.h) runs N times,
// for at least the minimum time each, its members taking turns within it
// (bench/rotation.h), the groups in an order shuffled afresh for each round;
// the report uses the median of the N.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/report.h"
#include "platform/platform.h"

namespace {

// The median of every value, printed with the smallest and largest beside it.
std::vector<Result> Medians(const Repetitions& seen)
{
    std::vector<Result> results;
    std::printf("%-60s %12s %12s %12s\n", "median, min and max of the repetitions", "median",
                "min", "max");
    for (const std::string& name : seen.Names()) {
        const std::vector<double>& v = seen.Values(name);
        results.push_back({name, seen.Median(name)});
        std::printf("%-60s %12.6g %12.6g %12.6g\n", name.c_str(), results.back().value,
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    }
    return results;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = "bench-pictures";
    std::string sizeList;
    std::string plotTable;
    std::string repetitionText = "9";
    std::string minTimeText = "0.3";
    TakeOption(argc, argv, 1, "dir", &dir);
    TakeOption(argc, argv, 1, "plot-table", &plotTable);
    TakeOption(argc, argv, 1, "repetitions", &repetitionText);
    TakeOption(argc, argv, 1, "min-time", &minTimeText);
    std::vector<PictureSize> sizes = ReportSizes();
    int repetitions = std::atoi(repetitionText.c_str());
    double minTime = std::atof(minTimeText.c_str());
    if ((TakeOption(argc, argv, 1, "sizes", &sizeList) && !ParseSizes(sizeList, &sizes)) ||
        repetitions < 1 || minTime < 0) {
        std::fprintf(stderr, "usage: nelvo_bench [--dir=DIR] [--sizes=WxH,...] "
                             "[--plot-table=FILE] [--repetitions=N] [--min-time=SECONDS]\n");
        return 2;
    }

    if (!EnsurePictures(dir, sizes)) {
        return 1;
    }
    std::vector<Group> groups = MakeGroups(Exports(), dir, sizes);
    std::vector<Result> results =
        Medians(MeasureInRounds(groups, MonotonicSeconds, repetitions, minTime));

    PrintReport("Windows build: the 32-bit NELVO.SPI under Wine, kernel32 from Wine", sizes,
                results);
    if (!plotTable.empty() && !WritePlotTable(plotTable, sizes, results)) {
        std::fprintf(stderr, "nelvo_bench: cannot write %s\n", plotTable.c_str());
        return 1;
    }
    return 0;
}
