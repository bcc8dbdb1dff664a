// The one parallel-for of qg3, shared by a batch's files and a PNG's pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "imageio/parallel.h"

namespace {

TEST(ParallelFor, RunsEveryIndexOnceWhateverTheThreads)
{
    const struct {
        std::size_t count;
        unsigned threads;
    } cases[] = {{0, 4}, {1, 4}, {5, 1}, {7, 3}, {1000, 8}, {3, 0}};
    for (const auto& c : cases) {
        std::vector<std::atomic<int>> runs(c.count);
        ParallelFor(c.count, c.threads, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(runs[i].load(), 1) << "index " << i << " of " << c.count << ", "
                                         << c.threads << " threads";
        }
    }
}

TEST(ParallelFor, AFailureStopsTheRestAndIsThrownOnceAllHaveStopped)
{
    // So many that the others cannot run them all while one thread throws.
    const std::size_t kMany = 10000000;
    std::atomic<std::size_t> ran{0};
    auto task = [&](std::size_t i) {
        ++ran;
        if (i == 3) {
            throw std::runtime_error("piece 3");
        }
    };
    try {
        ParallelFor(kMany, 4, task);
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "piece 3");
    }
    EXPECT_LT(ran.load(), kMany) << "the indices after the failure were still handed out";
}

} // namespace
