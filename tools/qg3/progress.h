// How far a batch has got, counted by its worker threads as each file's
// codecs report, and the bar that shows it on a terminal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "imageio/progress_sink.h"

struct Progress {
    std::atomic<std::uint64_t> done{0};
    std::uint64_t total = 0;
    std::atomic<std::uint32_t> filesDone{0};
    std::uint32_t files = 0;
};

// One file's part of a batch: `share` units (its length in bytes, so that
// a large file weighs more), handed out as its work goes and all of them
// at the latest when it is finished, so that the batch reaches its total
// whatever happened to each file.
class ProgressShare final : public ProgressSink {
public:
    ProgressShare(Progress* progress, std::uint64_t share) : progress_(progress), share_(share) {}

    void Reach(double fraction) override;
    void Finish();

private:
    Progress* progress_; // null: nothing is counted
    std::uint64_t share_;
    std::uint64_t given_ = 0;
};

// True when stderr is a terminal, where a bar can be redrawn in place.
bool StderrIsTerminal();

// While it lives, a thread redraws the bar on stderr a few times a second;
// at the end the bar is drawn full and the line cleared again, so that the
// messages printed after it start on a clean line.
struct ProgressBar {
    ProgressBar(const Progress& progress, bool show);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    const Progress& progress;
    bool stop = false;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
};
