// Every allocation an output makes, made to fail one at a time: each
// failure leaves no block, no open file and no temporary behind, and the
// file being replaced whole. A program of its own, since it replaces the
// global allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "tools/qg3/files.h"

namespace fs = std::filesystem;

namespace {

std::atomic<long> liveBlocks{0};
std::atomic<long> untilFailure{0}; // 0: none fails; n: the nth from now does

} // namespace

void* operator new(std::size_t size)
{
    if (untilFailure > 0 && --untilFailure == 0) {
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    ++liveBlocks;
    return block;
}

void operator delete(void* block) noexcept
{
    if (block != nullptr) {
        --liveBlocks;
        std::free(block);
    }
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace {

std::size_t OpenFiles()
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `text` to `path` through an Output. True once it is committed.
bool WriteThrough(const std::string& path, const std::string& text)
{
    try {
        Output out(path);
        out.Write(text.data(), text.size());
        out.Commit();
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const Failure&) {
    }
    return false;
}

TEST(OutputFaults, EachAllocationFailingLeavesNothingBehind)
{
    const std::string folder = "qg3-output-faults";
    fs::remove_all(folder);
    fs::create_directory(folder);
    const std::string path = folder + "/out.png";
    const std::string text(3000000, 'n'); // more than one buffer's worth
    ASSERT_TRUE(WriteThrough(path, "old")) << "once, for what is made once a process";

    long n = 1;
    for (;; ++n) {
        std::size_t files = OpenFiles();
        long blocks = liveBlocks;
        untilFailure = n;
        bool written = WriteThrough(path, text);
        bool reached = untilFailure == 0;
        untilFailure = 0;
        if (!reached) {
            EXPECT_TRUE(written);
            EXPECT_EQ(Contents(path), text);
            break;
        }
        long leaked = liveBlocks - blocks;
        std::size_t openFiles = OpenFiles();
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
        EXPECT_FALSE(written);
        EXPECT_EQ(leaked, 0);
        EXPECT_EQ(openFiles, files);
        EXPECT_EQ(Contents(path), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1)
            << "no temporary is left";
    }
    EXPECT_GT(n, 2) << "the output allocated too little to test";
    fs::remove_all(folder);
}

} // namespace
