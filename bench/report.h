// The benchmark's printed result, the same for both builds: the measured
// times side by side, the ratios the speed goals are stated in, and whether
// each goal is met.
#pragma once

#include <string>
#include <vector>

#include "bench/cases.h"

struct Result {
    std::string name; // a Case's name
    double seconds;   // per call, the median over the repetitions
};

// Prints the tables as Markdown to stdout under the heading `title`.
// Returns the number of goals missed.
int PrintReport(const std::string& title, const std::vector<PictureSize>& sizes,
                const std::vector<Result>& results);

// Writes the per-picture times as a tab-separated table for the plot:
// picture, payload bytes, then seconds per call for each picture case.
bool WritePlotTable(const std::string& path, const std::vector<PictureSize>& sizes,
                    const std::vector<Result>& results);
