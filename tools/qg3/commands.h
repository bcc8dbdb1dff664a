// The three commands of qg3, each over files named on its command line.
#pragma once

#include <cstdint>
#include <string>

#include "tools/qg3/options.h"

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

// `text` with its control characters written as escapes (\n, \t, \x1b), so
// that a file's name cannot break a message's line or drive the terminal.
std::string Printable(const std::string& text);

// Jobs running at once hold at most this much memory between them, by the
// estimate each makes from its file's length and its picture's size; a
// picture that needs more runs alone.
constexpr std::uint64_t kMemoryBudget = std::uint64_t{1} << 30;
