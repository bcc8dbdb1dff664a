/*
 * Counts a batch's progress and draws it on stderr. Each file's ProgressShare turns the fractions
 * its codecs report into whole units added to the shared atomic count. It never takes units back
 * and never goes past its share, and Finish tops it up and counts the file. ProgressBar's thread
 * redraws a one-line bar from these counts every 100 milliseconds until the destructor sets stop
 * under the mutex and wakes it. The thread then draws the final bar and blanks the line.
 */
#include "tools/qg3/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

void ProgressShare::Reach(double fraction)
{
    // Fractions above 1 are clamped and only increases count: with a share of 1000, Reach(0.4)
    // adds 400, a later Reach(0.3) adds nothing, and Reach(0.5) adds 100.
    auto target = static_cast<std::uint64_t>(static_cast<double>(share_) * std::min(fraction, 1.0));
    if (target > given_) {
        if (progress_ != nullptr) {
            progress_->done += target - given_;
        }
        given_ = target;
    }
}

void ProgressShare::Finish()
{
    Reach(1.0);
    if (progress_ != nullptr) {
        // Each call adds one file, so Finish belongs once to each file.
        ++progress_->filesDone;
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

// The terminal's width in columns, looked up at each redraw so that a
// resized window is followed; 80 when it cannot be told.
std::size_t Columns()
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
#else
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return 80;
}

constexpr std::size_t kBarWidth = 30;

// "[####------] 40%  4/10 files", shortened to stay within one line: a
// line that wraps cannot be redrawn in place.
std::string BarLine(const Progress& p)
{
    std::uint64_t done = std::min(p.done.load(), p.total);
    // An empty total shows 100%, and done is capped at total, so the figure never passes 100.
    auto percent = static_cast<unsigned>(p.total == 0 ? 100 : done * 100 / p.total);
    std::string figures = std::to_string(percent) + "%  " + std::to_string(p.filesDone.load()) +
                          "/" + std::to_string(p.files) + (p.files == 1 ? " file" : " files");
    std::size_t room = Columns() - 1; // the last column would wrap on some terminals
    // The bar shrinks to leave room for the figures, brackets and space, and is dropped below 5
    // columns. On a 20-column terminal room is 19, so "40%  4/10 files" (15 characters) leaves a
    // width of 1 and shows alone.
    std::size_t width = std::min(kBarWidth, room > figures.size() + 3 ? room - figures.size() - 3 : 0);
    std::string line;
    if (width >= 5) {
        std::size_t filled = p.total == 0 ? width : static_cast<std::size_t>(done * width / p.total);
        line = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
    }
    line += figures;
    line.resize(std::min(line.size(), room));
    return "\r" + line;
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
        // The blanks cover the final line less its leading carriage return.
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
        // stop is set under the mutex so the thread cannot miss it between testing it and starting
        // to wait.
        stop = true;
    }
    wake.notify_one();
    thread.join();
}
