/*
 * Measures and prints one table of open times. ReadOpenOptions reads the command line, and
 * PrintOpenTableHead prints the heading. For each picture, MeasureOpenRow calibrates the group,
 * repeats it, takes medians and checks two ratios against the goals. Callers add up the returned
 * misses and pass the sum to PrintOpenTableEnd.
 */
#include "bench/open_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/options.h"
#include "bench/rotation.h"

namespace {

std::string Milliseconds(double seconds)
{
    char text[32];
    // E.g. 0.01234 s prints as "12.34 ms".
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return text;
}

} // namespace

OpenOptions ReadOpenOptions(int argc, char** argv)
{
    OpenOptions options;
    std::string sizeText, repetitionText;
    // first = 1 skips the program name; a missing option leaves the default.
    TakeOption(argc, argv, 1, "dir", &options.dir);
    if (TakeOption(argc, argv, 1, "sizes", &sizeText) && !ParseSizes(sizeText, &options.sizes)) {
        std::fprintf(stderr, "--sizes takes WxH,WxH,...\n");
        std::exit(1);
    }
    if (TakeOption(argc, argv, 1, "repetitions", &repetitionText)) {
        // atoi gives 0 for text that is not a number, and max raises that to 1, so
        // "--repetitions=x" runs once.
        options.repetitions = std::max(1, std::atoi(repetitionText.c_str()));
    }
    return options;
}

void PrintOpenTableHead(const std::string& through, int repetitions)
{
    std::printf("\n## Opening pictures through %s: QG3 against PNG and BMP\n\n", through.c_str());
    std::printf("Median of %d repetitions, each at least %llu turns; warm files.\n\n", repetitions,
                static_cast<unsigned long long>(kMinTurns));
    std::printf("| picture | QG3 | PNG | BMP | QG3 / PNG | goal | met | QG3 / BMP | goal | met |\n");
    std::printf("|---|--:|--:|--:|--:|--:|---|--:|--:|---|\n");
}

int MeasureOpenRow(const PictureSize& size, const Group& group, int repetitions, const OpenGoals& goals)
{
    // Calibrated once per row, before all repetitions.
    Tally tally = CalibrateTally(group, MonotonicSeconds);
    Repetitions seen;
    for (int r = 0; r < repetitions; ++r) {
        seen.Add(RunRepetition(group, MonotonicSeconds, 0, &tally));
    }
    const std::string& qg3 = group.members.at(0).name;
    const std::string& png = group.members.at(1).name;
    const std::string& bmp = group.members.at(2).name;
    // Exits if any member's time or either ratio is missing.
    for (const std::string& name : {qg3, png, bmp, RatioName(qg3, png), RatioName(qg3, bmp)}) {
        if (seen.Values(name).empty()) {
            std::fprintf(stderr, "no result %s\n", name.c_str());
            std::exit(1);
        }
    }
    const double overPng = seen.Median(RatioName(qg3, png));
    const double overBmp = seen.Median(RatioName(qg3, bmp));
    // The PNG goal is strict and the BMP goal inclusive: with goals of 1.0 and 1.0, a ratio of
    // exactly 1.0 misses the PNG goal but meets the BMP goal.
    const bool pngMet = overPng < goals.png;
    const bool bmpMet = overBmp <= goals.bmp;
    std::printf("| %s | %s | %s | %s | %.2f | < %.2f | %s | %.2f | <= %.2f | %s |\n", SizeLabel(size).c_str(),
                Milliseconds(seen.Median(qg3)).c_str(), Milliseconds(seen.Median(png)).c_str(),
                Milliseconds(seen.Median(bmp)).c_str(), overPng, goals.png, pngMet ? "yes" : "**NO**", overBmp,
                goals.bmp, bmpMet ? "yes" : "**NO**");
    std::fflush(stdout);
    // The bools add as 0 or 1, so a row misses 0, 1 or 2 goals.
    return !pngMet + !bmpMet;
}

void PrintOpenTableEnd(int missed)
{
    if (missed == 0) {
        std::printf("\nEvery goal met.\n");
    } else {
        std::printf("\nGoals missed: %d.\n", missed);
    }
}
