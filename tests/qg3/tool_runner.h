// Runs the built qg3 program as a user does, natively and under Wine. Each
// test works in a fresh folder, so that a file left behind (a temporary, a
// partial output) shows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/qg3_files.h"

extern std::string program; // the qg3 under test, from the command line

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Names are UTF-8 in the tests as in qg3; on Windows the standard library
// takes a plain string in the ANSI code page, a path as it is.
inline std::filesystem::path PathOf(const std::string& name)
{
    return std::filesystem::u8path(name);
}

std::string Slurp(const std::string& path);

// What a program printed, with Windows line ends made plain ones.
std::string Printed(const std::string& path);

std::vector<std::string> Lines(const std::string& text);

// Starts `exe` (a qg3) with `args`, its output going to the two files, and
// waits for it. `limits` (the native build's alone) runs first in the same
// shell: limits for qg3 to run under.
int Launch(const std::string& exe, const std::vector<std::string>& args,
           const std::string& limits, const std::string& outPath, const std::string& errPath);

#ifdef _WIN32
// Starts qg3 with `args`, `input` flowing to its standard input through a
// pipe and its standard output read from another, and waits for it.
int LaunchPiped(const std::vector<std::string>& args, const Bytes& input, std::string* output,
                const std::string& errPath);
#endif

#ifndef _WIN32
std::string Quote(const std::string& text);
std::string CommandLine(const std::vector<std::string>& args);
// Runs a shell command line with its output going to the two files.
int LaunchShell(const std::string& line, const std::string& outPath, const std::string& errPath);
#endif

// The system's wording for an errno value.
std::string Reason(int error);

#ifdef _WIN32
// The system's words for a Windows error code, as qg3 gives them: without
// the full stop and line end they come with.
std::string WindowsReason(unsigned long error);
#endif

// What qg3 says of an input that is not there: the system's words on each.
std::string NoSuchFileReason();

class Qg3Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named after the test; what a crashed run left is cleared first.
        dir = std::string("qg3-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
    }

    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        std::filesystem::remove(dir + ".out");
        std::filesystem::remove(dir + ".err");
    }

    Outcome Qg3(const std::vector<std::string>& args, const std::string& limits = "")
    {
        return Run(program, args, limits);
    }

    // Another build of qg3, `exe`.
    Outcome Run(const std::string& exe, const std::vector<std::string>& args,
                const std::string& limits = "")
    {
        int status = Launch(exe, args, limits, dir + ".out", dir + ".err");
        return Outcome{status, Printed(dir + ".out"), Printed(dir + ".err")};
    }

#ifdef _WIN32
    // qg3 between two pipes; `out` is what it wrote, byte for byte.
    Outcome Piped(const std::vector<std::string>& args, const Bytes& input)
    {
        std::string output;
        int status = LaunchPiped(args, input, &output, dir + ".err");
        return Outcome{status, output, Printed(dir + ".err")};
    }
#endif

#ifndef _WIN32
    Outcome Shell(const std::string& line)
    {
        int status = LaunchShell(line, dir + ".out", dir + ".err");
        return Outcome{status, Printed(dir + ".out"), Printed(dir + ".err")};
    }
#endif

    std::string At(const std::string& name) const { return dir + "/" + name; }

    void Write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(PathOf(At(name)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    Bytes Read(const std::string& name) const
    {
        std::string text = Slurp(At(name));
        return Bytes(text.begin(), text.end());
    }

    // The names in the folder, sorted.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().u8string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir;
};

// An input that never ends, which qg3 opens by name: `head`, then `filler`
// over and over, written by a thread of the test into a FIFO at `path`
// (on Windows a named pipe named after its last part) until qg3 stops
// reading and closes it.
class EndlessInput {
public:
    EndlessInput(const std::string& path, Bytes head, Bytes filler);
    ~EndlessInput();
    EndlessInput(const EndlessInput&) = delete;
    EndlessInput& operator=(const EndlessInput&) = delete;

    const std::string& Name() const { return name_; }
    // The bytes that went into the pipe: once qg3 has ended, at most a
    // pipe's buffer more than it read.
    std::uint64_t Sent() const { return sent_; }

private:
    // Feeds the pipe until qg3 closes it or the input is done with, over
    // each system's three steps: wait for qg3, write what the pipe takes
    // (-1 once qg3 has gone), let go.
    void Feed();
    bool Connect();
    long long WriteSome(const unsigned char* bytes, std::size_t count);
    void Disconnect();

    std::string name_;
    Bytes head_;
    Bytes filler_;
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<bool> stop_{false};
#ifdef _WIN32
    void* pipe_;
#else
    int fifo_ = -1;
#endif
    std::thread feeder_;
};

// A shell prefix that caps qg3's memory: a picture allocated before its
// sizes were checked, or held more than once, fails. Empty under Wine.
extern const char* const kSizeLimit;

// True where qg3 runs under `ulimit -v` as it is: natively, but not under
// AddressSanitizer, whose shadow memory no such cap leaves room for.
extern const bool kAddressSpaceCaps;

// 8-bit RGB, three bytes a pixel, top row first, as an independent decoder
// (stb_image, not the library qg3 uses) reads a file.
struct Rgb {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

Rgb LoadRgb(const std::string& path);
