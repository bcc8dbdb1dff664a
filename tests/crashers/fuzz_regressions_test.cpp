// The fuzzers' rules as ordinary tests: every input that once broke one
// (tests/crashers/, tests/qg3/crashers/) and the whole seed corpus go through
// the checks again, so a fault that fuzzing found stays found without
// running a fuzzer.
#include "tests/kit/seed_corpus.h"
#include "tests/kit/decode_checks.h"
#include "tests/kit/qg3_reader_checks.h"
#include "tests/kit/wic_reader_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(FuzzRegressions, CrashersAndSeedsKeepEveryRule)
{
    // The seed corpus comes first. Crasher files ending in .qg3 are added to it, and any other
    // file in the directory is skipped.
    std::vector<Seed> inputs = SeedCorpus();
    // This is asserted so that a wrong directory fails the test instead of leaving only the seeds
    // to check.
    ASSERT_TRUE(std::filesystem::is_directory(NELVO_CRASHERS_DIR));
    for (const auto& entry : std::filesystem::directory_iterator(NELVO_CRASHERS_DIR)) {
        if (entry.path().extension() == ".qg3") {
            std::ifstream file(entry.path(), std::ios::binary);
            // Each input is named by its file name, which every failed expectation reports.
            inputs.push_back({entry.path().filename().string(),
                              Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())});
        }
    }
    for (const Seed& input : inputs) {
        // Every check returns an empty string when its rules hold; any other string counts as a
        // failure and is reported with the input's name.
        EXPECT_EQ(CheckHeaderTest(input.bytes), "") << input.name;
        EXPECT_EQ(CheckPictureInfo(input.bytes), "") << input.name;
        EXPECT_EQ(CheckPictureFromFile(input.bytes), "") << input.name;
        EXPECT_EQ(CheckPictureFromMemory(input.bytes), "") << input.name;
        EXPECT_EQ(CheckWicReader(input.bytes), "") << input.name;
    }
}

TEST(FuzzRegressions, Qg3ReadersKeepEveryRuleOnTheirCrashers)
{
    ASSERT_TRUE(std::filesystem::is_directory(NELVO_QG3_CRASHERS_DIR));
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(NELVO_QG3_CRASHERS_DIR)) {
        // Only .bin files are replayed, each passed to CheckQg3Readers as its bytes and their
        // length.
        if (entry.path().extension() == ".bin") {
            std::ifstream file(entry.path(), std::ios::binary);
            Bytes bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>{});
            EXPECT_EQ(CheckQg3Readers(bytes.data(), bytes.size()), "") << entry.path().filename();
            ++replayed;
        }
    }
    // Without this, an empty or wrongly named crasher directory would pass having checked nothing.
    EXPECT_GT(replayed, 0) << "no crasher found to replay";
}

} // namespace
