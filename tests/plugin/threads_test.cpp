// A viewer making thumbnails decodes many pictures on several threads at
// once. Eight threads walk one list of calls from different places, so that
// different pictures decode side by side, with the other three exports mixed
// in; every answer must be byte for byte the one the same call gave alone.
#include "tests/kit/suite.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 1000;

void Append32(Bytes& out, std::uint32_t value)
{
    out.resize(out.size() + 4);
    Put32(out, out.size() - 4, value);
}

void Append(Bytes& out, const unsigned char* from, std::size_t count)
{
    out.insert(out.end(), from, from + count);
}

struct Job {
    std::string name;
    std::function<Bytes()> call; // everything the call gave back, as bytes
    int result;                  // what it must return, to keep the test honest
};

class Threads : public ExportsTest {
protected:
    // The result, and on success what the module writes into the blocks: the
    // 40 header bytes and every row's pixels (the rest of each block is
    // whatever the allocator left there), with the blocks' sizes.
    Bytes Picture(const char* source, std::uint32_t length, std::uint32_t flags) const
    {
        HGLOBAL header = kUntouchedHandle;
        HGLOBAL pixels = kUntouchedHandle;
        int result = dll.getPicture(source, length, flags, &header, &pixels, nullptr, 0);
        Bytes answer;
        Append32(answer, static_cast<std::uint32_t>(result));
        if (result != kResultOk) {
            Append32(answer, header == kUntouchedHandle && pixels == kUntouchedHandle ? 0 : 1);
            return answer;
        }
        Bitmap bitmap;
        bitmap.header = header;
        bitmap.pixels = pixels;
        Bytes h = bitmap.HeaderBytes();
        Bytes p = bitmap.PixelBytes();
        Append32(answer, static_cast<std::uint32_t>(h.size()));
        Append32(answer, static_cast<std::uint32_t>(p.size()));
        Append(answer, h.data(), 40);
        std::uint32_t width = Get32(&h[4]);
        std::uint32_t height = Get32(&h[8]);
        auto stride = static_cast<std::size_t>(ExpectedStride(width));
        for (std::size_t row = 0; row < height && (row + 1) * stride <= p.size(); ++row) {
            Append(answer, &p[row * stride], 2 * std::size_t{width});
        }
        return answer;
    }

    Bytes Info(const char* source, std::uint32_t flags) const
    {
        PictureInfo info;
        std::memset(&info, 0xA5, sizeof info);
        Bytes answer;
        Append32(answer, static_cast<std::uint32_t>(dll.getPictureInfo(source, 0, flags, &info)));
        Append(answer, reinterpret_cast<const unsigned char*>(&info), sizeof info);
        return answer;
    }

    Bytes Supported(const char* path, std::uintptr_t handleOrBlock) const
    {
        Bytes answer;
        Append32(answer, static_cast<std::uint32_t>(dll.isSupported(path, handleOrBlock)));
        return answer;
    }

    Bytes PluginInfo(int index) const
    {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        Bytes answer;
        Append32(answer, static_cast<std::uint32_t>(dll.getPluginInfo(index, buffer, sizeof buffer)));
        Append(answer, reinterpret_cast<const unsigned char*>(buffer), sizeof buffer);
        return answer;
    }

    // Each input as a file and in memory, kept alive for the whole test.
    void Add(const std::string& name, const Bytes& content, int pictureResult)
    {
        files.push_back(std::make_unique<TempFile>(content));
        memories.push_back(std::make_unique<GuardedBytes>(content));
        const char* path = files.back()->path();
        const GuardedBytes& memory = *memories.back();
        bool header = pictureResult != kResultNotQg3;
        jobs.push_back({name + " from a file", [=] { return Picture(path, 0, 0); }, pictureResult});
        jobs.push_back({name + " from memory",
                        [=, &memory] { return Picture(memory.data(), memory.size(), kSourceInMemory); },
                        pictureResult});
        jobs.push_back({name + " info", [=] { return Info(path, 0); }, header ? kResultOk : kResultNotQg3});
        jobs.push_back({name + " supported", [=] { return Supported(path, 0); }, header ? 1 : 0});
        if (content.size() >= 16) {
            jobs.push_back({name + " info from memory", [=, &memory] { return Info(memory.data(), kSourceInMemory); },
                            header ? kResultOk : kResultNotQg3});
            jobs.push_back({name + " supported in memory",
                            [=, &memory] { return Supported(nullptr, reinterpret_cast<std::uintptr_t>(memory.data())); },
                            header ? 1 : 0});
        }
    }

    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<std::unique_ptr<GuardedBytes>> memories;
    std::vector<Job> jobs;
};

TEST_F(Threads, EightThreadsGiveTheAnswersOfOne)
{
    const std::uint32_t shapes[][2] = {{1, 1},    {3, 2},   {17, 9},   {64, 33}, {127, 40},
                                       {256, 64}, {5, 300}, {640, 12}, {33, 3},  {200, 150}};
    std::uint32_t seed = 1;
    for (const auto& s : shapes) {
        Add(std::to_string(s[0]) + "x" + std::to_string(s[1]), Qg3Picture(s[0], s[1], seed++),
            kResultOk);
    }
    Bytes cut = Qg3Picture(50, 20);
    cut.resize(cut.size() / 2);
    Add("cut in its rows", cut, kResultReadError);
    Add("not a picture", Bytes(300, 'x'), kResultNotQg3);
    Add("overflowing sizes", Qg3Header(0x80000000u, 3), kResultNoMemory);
    std::string missing = MissingPath();
    jobs.push_back({"missing file", [&] { return Picture(missing.c_str(), 0, 0); }, kResultNotQg3});
    for (int index = 0; index <= 4; ++index) {
        jobs.push_back({"plug-in info " + std::to_string(index), [=] { return PluginInfo(index); },
                        index < 4 ? 1 : 0});
    }

    // The answers of each call made alone.
    std::vector<Bytes> alone;
    for (const Job& job : jobs) {
        alone.push_back(job.call());
        int result = static_cast<int>(Get32(alone.back().data()));
        if (job.name.compare(0, 12, "plug-in info") == 0) {
            result = result > 0 ? 1 : 0; // its result is a length
        }
        ASSERT_EQ(result, job.result) << job.name;
    }

    const std::size_t n = jobs.size();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::size_t> firstMismatch(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready++;
            while (!go) {
                std::this_thread::yield();
            }
            // Each thread starts at its own place; odd ones walk backwards.
            std::size_t start = static_cast<std::size_t>(t) * n / kThreads;
            for (std::size_t i = 0; i < kCallsPerThread; ++i) {
                std::size_t step = i % n;
                std::size_t at = (t % 2 == 0 ? start + step : start + n - step) % n;
                if (jobs[at].call() != alone[at] && mismatches[static_cast<std::size_t>(t)]++ == 0) {
                    firstMismatch[static_cast<std::size_t>(t)] = at;
                }
            }
        });
    }
    while (ready < kThreads) {
        std::this_thread::yield();
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t << ", first on: " << jobs[firstMismatch[t]].name;
    }
}

} // namespace
