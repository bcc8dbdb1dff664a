#include "tools/qg3/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

void ProgressShare::Reach(double fraction)
{
    auto target = static_cast<std::uint64_t>(static_cast<double>(share) * std::min(fraction, 1.0));
    if (target > given) {
        if (progress != nullptr) {
            progress->done += target - given;
        }
        given = target;
    }
}

void ProgressShare::Finish()
{
    Reach(1.0);
    if (progress != nullptr) {
        ++progress->filesDone;
    }
}

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

namespace {

constexpr int kBarWidth = 30;

std::string BarLine(const Progress& p)
{
    std::uint64_t done = std::min(p.done.load(), p.total);
    auto filled = static_cast<int>(p.total == 0 ? kBarWidth : done * kBarWidth / p.total);
    auto percent = static_cast<unsigned>(p.total == 0 ? 100 : done * 100 / p.total);
    std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] ";
    line += std::to_string(percent) + "%  " + std::to_string(p.filesDone.load()) + "/" +
            std::to_string(p.files) + (p.files == 1 ? " file" : " files");
    return line;
}

void Draw(const std::string& line)
{
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace

ProgressBar::ProgressBar(const Progress& shown, bool show) : progress(shown)
{
    if (!show) {
        return;
    }
    thread = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            Draw(BarLine(progress));
            wake.wait_for(lock, std::chrono::milliseconds(100));
        }
        std::string last = BarLine(progress);
        Draw(last);
        // Blanks rather than an erase sequence: every console understands them.
        Draw("\r" + std::string(last.size() - 1, ' ') + "\r");
    });
}

ProgressBar::~ProgressBar()
{
    if (!thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_one();
    thread.join();
}
