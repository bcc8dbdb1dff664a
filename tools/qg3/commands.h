// The three commands of qg3, each over files named on its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/qg3/images.h"
#include "tools/qg3/pictures.h"

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string output; // -o: a file for one input, a folder for many; empty: beside each
    std::optional<OutputFormat> format;
    PngSettings png;
    unsigned jobs = 0; // files converted at once; 0 for one per core
    bool quiet = false;
    bool force = false;
    std::uint64_t maxPixels = kDefaultMaxPixels;
};

// What qg3 returns.
enum : int {
    kExitOk = 0,
    kExitSomeFileFailed = 1,
    kExitUsage = 2,
};

// Each returns the exit status; failures are reported on stderr, one line a
// file, as "qg3: FILE: REASON".
int RunInfo(const Options& options);
int RunDecode(const Options& options);
int RunEncode(const Options& options);

// Where a picture read from `input` goes by default: the same name with
// `extension` in place of the last one, in `folder` or else beside `input`.
std::string OutputPath(const std::string& input, const std::string& folder,
                       const std::string& extension);

// Jobs running at once hold at most this much memory between them, by the
// estimate each makes from its file's length and its picture's size; a
// picture that needs more runs alone.
constexpr std::uint64_t kMemoryBudget = std::uint64_t{1} << 30;
