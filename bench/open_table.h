// What the viewer benchmarks (gdk-pixbuf, Qt) share: one picture opened as
// QG3, as PNG and as BMP through the viewer's own readers, taking turns, and
// the Markdown table of the medians and the ratios with goals.
#pragma once

#include <string>
#include <vector>

#include "bench/cases.h"

// The goals: QG3 / PNG below `png`, QG3 / BMP at most `bmp`.
struct OpenGoals {
    double png;
    double bmp;
};

// What both take: [--dir=DIR] [--sizes=WxH,...] [--repetitions=N].
struct OpenOptions {
    std::string dir = "bench-pictures";
    std::vector<PictureSize> sizes = {{1920, 1080}, {4096, 4096}};
    int repetitions = 9;
};

// The options from the command line; a message and exit on sizes it cannot
// read.
OpenOptions ReadOpenOptions(int argc, char** argv);

// The heading, `through` naming the readers, and the table's head.
void PrintOpenTableHead(const std::string& through, int repetitions);

// Runs `group` (its members QG3, PNG and BMP, in that order) `repetitions`
// times and prints its row. Returns the number of goals missed.
int MeasureOpenRow(const PictureSize& size, const Group& group, int repetitions, const OpenGoals& goals);

// The line under the table.
void PrintOpenTableEnd(int missed);
