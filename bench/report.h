// The benchmark's printed result, the same for both builds: the measured
// times side by side, the ratios the speed goals are stated in, and whether
// each goal is met.
#pragma once

#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/rotation.h"

// Prints the tables as Markdown to stdout under the heading `title`, from
// the medians over the repetitions of what TallyResults gives. Returns the
// number of goals missed.
int PrintReport(const std::string& title, const std::vector<PictureSize>& sizes,
                const std::vector<Result>& results);

// Writes the per-picture figures as a tab-separated table for the plot:
// picture, payload bytes, seconds per call for each picture case, and the
// two ratios with goals.
bool WritePlotTable(const std::string& path, const std::vector<PictureSize>& sizes,
                    const std::vector<Result>& results);
