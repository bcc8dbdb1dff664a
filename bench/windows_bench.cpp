// The benchmark of the Windows build: the real NELVO.SPI loaded as a host
// loads it, timed with QueryPerformanceCounter. Run under Wine by
// scripts/bench.sh.
//
//   nelvo_bench.exe [--dir=DIR] [--sizes=WxH,...] [--plot-table=FILE]
//                   [--repetitions=N] [--min-time=SECONDS]
//
// As natively: every case runs N times in an order shuffled afresh for each
// round, each time for at least the minimum time after a first call that
// sizes the batch, and the report uses the median of the N.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/report.h"
#include "platform/platform.h"

namespace {

double Now()
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

// Seconds per call: batches grow until one lasts at least `minTime`; the
// batches before it only find the size (and warm what the case touches).
double TimeCase(const Case& c, double minTime)
{
    for (long calls = 1;;) {
        double start = Now();
        for (long i = 0; i < calls; ++i) {
            c.run();
        }
        double elapsed = Now() - start;
        if (elapsed >= minTime || calls >= (1L << 30)) {
            return elapsed / static_cast<double>(calls);
        }
        // Aim 40% past the minimum, at most ten times more calls per step.
        double factor = elapsed > 0 ? minTime * 1.4 / elapsed : 10;
        calls = static_cast<long>(static_cast<double>(calls) * std::min(std::max(factor, 2.0), 10.0));
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool TakeOption(int argc, char** argv, const char* name, std::string* value)
{
    std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            *value = argv[i] + prefix.size();
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = "bench-pictures";
    std::string sizeList;
    std::string plotTable;
    std::string repetitionText = "5";
    std::string minTimeText = "0.2";
    TakeOption(argc, argv, "dir", &dir);
    TakeOption(argc, argv, "plot-table", &plotTable);
    TakeOption(argc, argv, "repetitions", &repetitionText);
    TakeOption(argc, argv, "min-time", &minTimeText);
    std::vector<PictureSize> sizes = ReportSizes();
    int repetitions = std::atoi(repetitionText.c_str());
    double minTime = std::atof(minTimeText.c_str());
    if ((TakeOption(argc, argv, "sizes", &sizeList) && !ParseSizes(sizeList, &sizes)) ||
        repetitions < 1 || minTime < 0) {
        std::fprintf(stderr, "usage: nelvo_bench [--dir=DIR] [--sizes=WxH,...] "
                             "[--plot-table=FILE] [--repetitions=N] [--min-time=SECONDS]\n");
        return 2;
    }

    if (!EnsurePictures(dir, sizes)) {
        return 1;
    }
    std::vector<Case> cases = MakeCases(Exports(), dir, sizes);
    std::vector<std::vector<double>> samples(cases.size());
    std::vector<std::size_t> order(cases.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::mt19937 shuffle(12345);
    for (int round = 0; round < repetitions; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (std::size_t i : order) {
            samples[i].push_back(TimeCase(cases[i], minTime));
        }
    }

    std::vector<Result> results;
    std::printf("%-32s %14s %14s %14s %12s\n", "case (median of runs)", "median us", "min us",
                "max us", "MB/s");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& s = samples[i];
        double median = Median(s);
        results.push_back({cases[i].name, median});
        std::printf("%-32s %14.2f %14.2f %14.2f %12s\n", cases[i].name.c_str(), median * 1e6,
                    *std::min_element(s.begin(), s.end()) * 1e6,
                    *std::max_element(s.begin(), s.end()) * 1e6,
                    cases[i].bytes > 0
                        ? std::to_string(static_cast<long>(cases[i].bytes / median / 1e6)).c_str()
                        : "");
    }

    PrintReport("Windows build: the 32-bit NELVO.SPI under Wine, kernel32 from Wine", sizes,
                results);
    if (!plotTable.empty() && !WritePlotTable(plotTable, sizes, results)) {
        std::fprintf(stderr, "nelvo_bench: cannot write %s\n", plotTable.c_str());
        return 1;
    }
    return 0;
}
