// A batch of files converted side by side: each planned from its first
// bytes, run on a thread of its own within a memory budget, counted in the
// progress bar, and its failure reported on stderr in the order the files
// were named.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/qg3/files.h"
#include "tools/qg3/progress.h"

// What qg3 returns.
enum : int {
    kExitOk = 0,
    kExitSomeFileFailed = 1,
    kExitUsage = 2,
};

// The files a command is given and where their outputs go: what every
// command shares.
struct Batch {
    std::vector<std::string> files;
    std::string output; // -o: a file for one input, a folder for many; empty: beside each
    bool force = false; // replace outputs that exist
    unsigned jobs = 0;  // files converted at once; 0 for one per core
    bool quiet = false; // no progress bar
};

// The threads that `jobs` asks for: one per core when 0.
unsigned ThreadCount(unsigned jobs);

// One file's conversion as its first bytes plan it: what it holds at once,
// by estimate, and the rest of the work, which reads on from `source` into
// `bytes` (holding the first bytes already) and writes `output`.
struct Job {
    std::uint64_t held;
    std::function<void(Source& source, std::vector<unsigned char>& bytes,
                       const std::string& output, ProgressShare& progress)>
        finish;
};
using Planner = std::function<Job(const Source& source, const std::vector<unsigned char>& head)>;

// Jobs running at once hold at most this much memory between them, by the
// estimate each makes from its file's length and its picture's size; a
// picture that needs more runs alone.
constexpr std::uint64_t kMemoryBudget = std::uint64_t{1} << 30;

// Converts each of the batch's files with the job `plan` makes of it, into
// the output PlanOutputs gives it (named with `extension` unless -o names
// it), with a progress bar where one helps. Returns the exit status.
int RunConversions(const Batch& batch, const std::string& extension, const Planner& plan);

// Runs `step` and returns the reason it failed, or an empty string.
std::string Attempt(const std::function<void()>& step);
