/*
 * Turns the named results of the timed groups into Markdown tables on stdout and into a
 * tab-separated table for plotting. Every figure is looked up by name through Value, either a case
 * name from CaseName or a ratio name from RatioName, and an absent name becomes NaN, which every
 * formatter here prints as "-". PrintReport prints the picture times, the per-picture ratios and
 * the per-call table in that order. The two ratio tables share one Goals, so its counts cover
 * both. A goal is met only when every ratio it covers is measured and at or under its limit.
 */
#include "bench/report.h"

#include <cmath>
#include <cstdio>

namespace {

// The picture cases in column order. PrintPictureTable's header is literal text and must list them
// in this same order; WritePlotTable takes its column names from this array itself.
constexpr const char* kPictureCases[] = {kDecodeFile, kReadPattern, kReadPatternTouched,
                                         kBulkRead, kDecodeMemory, kCopyFresh};

// NaN when the case was not run (filtered out), so that it shows as "-".
double Value(const std::vector<Result>& results, const std::string& name)
{
    // Linear search. The first result with the name wins, so a later duplicate is never seen.
    for (const Result& r : results) {
        if (r.name == name) {
            return r.value;
        }
    }
    return std::nan("");
}

double Ratio(const std::vector<Result>& results, const std::string& over, const std::string& under)
{
    // Finds a value only when `over` came before `under` in its group, since TallyResults stores
    // each pair only as earlier over later; the other order gives NaN.
    return Value(results, RatioName(over, under));
}

std::string Format(const char* format, double value)
{
    // Checked before snprintf so that a filtered-out case prints "-" rather than printf's own text
    // for NaN.
    if (std::isnan(value)) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Time(double seconds)
{
    // Picks the largest unit in which the value is at least 1: 0.00042 s gives "0.42 ms", and 5e-7
    // s gives "500 ns". NaN fails every comparison and reaches the last line, where Format turns
    // it into "-".
    if (seconds >= 1) {
        return Format("%.2f s", seconds);
    }
    if (seconds >= 1e-3) {
        return Format("%.2f ms", seconds * 1e3);
    }
    if (seconds >= 1e-6) {
        return Format("%.2f us", seconds * 1e6);
    }
    return Format("%.0f ns", seconds * 1e9);
}

std::string TimeAndRate(double seconds, double bytes)
{
    if (std::isnan(seconds)) {
        return "-";
    }
    // Example: 33554432 bytes in 0.01 s give "10.00 ms, 3355 MB/s".
    return Time(seconds) + ", " + Format("%.0f MB/s", bytes / seconds / 1e6);
}

// The goals: ratios that must not exceed their limits. Counts what is
// missed, and what could not be checked because a case was filtered out.
struct Goals {
    // Goals with at least one ratio over the limit; PrintReport returns this count.
    int missed = 0;
    // Goals with no ratio over the limit but at least one NaN among their ratios.
    int unmeasured = 0;

    // "yes", "**NO**" or "-" for the worst of `ratios` against `limit`.
    std::string Check(const std::vector<double>& ratios, double limit)
    {
        // A NaN ratio compares false against the limit, so it can only mark the goal unmeasured,
        // and an exceeded ratio wins over a missing one. With limit 1.10: {1.05, NaN} gives "-",
        // {1.20, NaN} gives "**NO**", and {1.05, 1.08} gives "yes".
        bool anyMissing = false;
        bool anyOver = false;
        for (double ratio : ratios) {
            anyMissing = anyMissing || std::isnan(ratio);
            anyOver = anyOver || ratio > limit;
        }
        if (anyOver) {
            ++missed;
            return "**NO**";
        }
        if (anyMissing) {
            ++unmeasured;
            return "-";
        }
        return "yes";
    }
};

void PrintPictureTable(const std::vector<PictureSize>& sizes, const std::vector<Result>& results)
{
    std::printf("| picture | payload | GetPicture, file | read pattern | read pattern + touch | "
                "bulk read | GetPicture, memory | memcpy to fresh block |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const PictureSize& size : sizes) {
        // Payload in bytes, shown in MiB (divided by 1 << 20) and used for every MB/s figure in
        // the row.
        double payload = PayloadBytes(size);
        std::printf("| %s | %s MiB", SizeLabel(size).c_str(),
                    Format("%.1f", payload / (1 << 20)).c_str());
        for (const char* what : kPictureCases) {
            std::printf(" | %s",
                        TimeAndRate(Value(results, CaseName(what, size)), payload).c_str());
        }
        std::printf(" |\n");
    }
}

void PrintPictureRatios(const std::vector<PictureSize>& sizes, const std::vector<Result>& results,
                        Goals* goals)
{
    struct Row {
        const char* label;
        const char* over;
        const char* under;
        double limit; // 0: shown, no goal
    };
    const Row rows[] = {
        {"GetPicture, file / read pattern + one touch per page", kDecodeFile, kReadPatternTouched,
         1.10},
        {"GetPicture, file / read pattern", kDecodeFile, kReadPattern, 0},
        {"GetPicture, memory / memcpy to fresh block", kDecodeMemory, kCopyFresh, 1.50},
        {"GetPicture, file / bulk read", kDecodeFile, kBulkRead, 0},
        {"read pattern / bulk read", kReadPattern, kBulkRead, 0},
    };
    std::printf("| ratio");
    for (const PictureSize& size : sizes) {
        std::printf(" | %s", SizeLabel(size).c_str());
    }
    // Ends the header row and starts the separator: one right-aligned column per size, then goal
    // right-aligned and met left-aligned.
    std::printf(" | goal | met |\n|---");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::printf("|--:");
    }
    std::printf("|--:|---|\n");
    for (const Row& row : rows) {
        std::printf("| %s", row.label);
        std::vector<double> ratios;
        for (const PictureSize& size : sizes) {
            // All sizes' ratios go into one vector, so the goal is judged once per row: one size
            // over the limit misses the whole row's goal.
            ratios.push_back(Ratio(results, CaseName(row.over, size), CaseName(row.under, size)));
            std::printf(" | %s", Format("%.2f", ratios.back()).c_str());
        }
        // Rows with limit 0 leave the goal and met cells empty and never touch goals.
        if (row.limit > 0) {
            std::printf(" | <= %.2f | %s |\n", row.limit, goals->Check(ratios, row.limit).c_str());
        } else {
            std::printf(" | | |\n");
        }
    }
}

void PrintCallTable(const std::vector<Result>& results, Goals* goals)
{
    struct Row {
        std::string label;
        std::string over;
        std::string under;
        double bytes;
        double limit;
    };
    // A bytes of 0 shows times without a rate; a limit of 0 shows no goal.
    const Row rows[] = {
        {"Conversion in place / memcpy, 32 KiB (in cache)",
         CaseName(kConvertInPlace, kInCache), CaseName(kMemcpy, kInCache), kInCache, 0},
        {"Conversion in place / memcpy, 16 MiB (out of cache)",
         CaseName(kConvertInPlace, kOutOfCache), CaseName(kMemcpy, kOutOfCache), kOutOfCache,
         1.25},
        {"GetPictureInfo / open + 16-byte read + close", kPictureInfo, kOpenReadClose, 0, 2.2},
        {"IsSupported / open + 16-byte read + close", kIsSupported, kOpenReadClose, 0, 0},
    };
    std::printf("| ratio | measured | against | ratio | goal | met |\n");
    std::printf("|---|--:|--:|--:|--:|---|\n");
    for (const Row& row : rows) {
        double over = Value(results, row.over);
        double under = Value(results, row.under);
        // The stored ratio, measured within each repetition, rather than over divided by under,
        // which would divide two separately reduced times.
        double ratio = Ratio(results, row.over, row.under);
        auto show = [&](double s) { return row.bytes > 0 ? TimeAndRate(s, row.bytes) : Time(s); };
        std::printf("| %s | %s | %s | %s | %s | %s |\n", row.label.c_str(), show(over).c_str(),
                    show(under).c_str(), Format("%.2f", ratio).c_str(),
                    row.limit > 0 ? Format("<= %.2f", row.limit).c_str() : "",
                    row.limit > 0 ? goals->Check({ratio}, row.limit).c_str() : "");
    }
}

} // namespace

int PrintReport(const std::string& title, const std::vector<PictureSize>& sizes,
                const std::vector<Result>& results)
{
    Goals goals;
    std::printf("\n## %s\n\n", title.c_str());
    std::printf("Time per call and payload throughput, warm page cache, fresh blocks:\n\n");
    PrintPictureTable(sizes, results);
    std::printf("\nRatios per picture, each measured with the two calls taking turns:\n\n");
    PrintPictureRatios(sizes, results, &goals);
    std::printf("\nConversion and per-call work:\n\n");
    PrintCallTable(results, &goals);
    // Unmeasured goals keep this line from saying every goal was met, but they are not in the
    // returned count.
    if (goals.missed == 0 && goals.unmeasured == 0) {
        std::printf("\nEvery goal met.\n");
    } else {
        std::printf("\nGoals missed: %d, not measured: %d.\n", goals.missed, goals.unmeasured);
    }
    // Flushed so the whole report is written out before the function returns.
    std::fflush(stdout);
    return goals.missed;
}

bool WritePlotTable(const std::string& path, const std::vector<PictureSize>& sizes,
                    const std::vector<Result>& results)
{
    // Binary, so that the Windows build writes the same bytes as the native one.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // Header row: the case names from kPictureCases, then three ratio columns that the per-size
    // loop fills in the same order.
    std::fprintf(f, "picture\tpayload_bytes");
    for (const char* what : kPictureCases) {
        std::fprintf(f, "\t%s", what);
    }
    std::fprintf(f, "\tfile_over_read_pattern_touched\tmemory_over_memcpy\tfile_over_read_pattern\n");
    for (const PictureSize& size : sizes) {
        std::fprintf(f, "%s\t%.0f", SizeLabel(size).c_str(), PayloadBytes(size));
        for (const char* what : kPictureCases) {
            // Seconds per call with nine significant digits; a filtered-out case gets printf's own
            // text for NaN.
            std::fprintf(f, "\t%.9g", Value(results, CaseName(what, size)));
        }
        std::fprintf(f, "\t%.6g\t%.6g\t%.6g\n",
                     Ratio(results, CaseName(kDecodeFile, size), CaseName(kReadPatternTouched, size)),
                     Ratio(results, CaseName(kDecodeMemory, size), CaseName(kCopyFresh, size)),
                     Ratio(results, CaseName(kDecodeFile, size), CaseName(kReadPattern, size)));
    }
    // fclose's result is returned so that a write failing only when the buffer is flushed still
    // gives false.
    return std::fclose(f) == 0;
}
