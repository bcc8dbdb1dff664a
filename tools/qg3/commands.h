// The three commands of qg3, each over files named on its command line.
#pragma once

#include <string>
#include <vector>

#include "tools/qg3/pictures.h"

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string outputFolder; // decode: empty for beside each input
    OutputFormat format = OutputFormat::Png;
    unsigned jobs = 0; // files converted at once; 0 for one per core
    bool quiet = false;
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

// Where decode writes the picture read from `input`: the same name with
// `extension` in place of the last one, in `folder` or else beside `input`.
std::string OutputPath(const std::string& input, const std::string& folder,
                       const std::string& extension);
