/*
 * Runs the timed groups and gathers their results. MeasureInRounds calibrates one Tally per group.
 * For each round, RunRepetition clears that tally's times, runs turns until both the minimum time
 * and kMinTurns are reached, and turns the tally into per-call times and pairwise ratios that
 * Repetitions collects by name. Batch sizes are fixed by calibration and kept across all
 * repetitions of a group.
 */
#include "bench/rotation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Target length of one member's batch; CalibrateTally divides it by the time of one measured call.
constexpr double kBatchSeconds = 50e-6;

} // namespace

double MonotonicSeconds()
{
#ifdef _WIN32
    // The counter's frequency is queried once, on the first call, and kept for every later
    // conversion.
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
#else
    // steady_clock's epoch is unspecified, so only differences between two readings carry meaning.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

Tally CalibrateTally(const Group& group, Clock now)
{
    // seconds starts at zero for each member, while batch starts empty and is filled in member
    // order below.
    Tally tally{{}, std::vector<double>(group.members.size(), 0.0), 0};
    for (const Case& member : group.members) {
        double start = now();
        member.run();
        // The 1 ns floor keeps a call too fast for the clock from dividing by zero. Example: a
        // call of 2 us gives ceil(50e-6 / 2e-6) = 25 calls per batch; a call of 0.25 s gives 1.
        double once = std::max(now() - start, 1e-9);
        tally.batch.push_back(static_cast<std::uint64_t>(std::ceil(kBatchSeconds / once)));
    }
    return tally;
}

void ClearTally(Tally* tally)
{
    std::fill(tally->seconds.begin(), tally->seconds.end(), 0.0);
    tally->turns = 0;
}

double RunTurn(const Group& group, Clock now, Tally* tally)
{
    const std::size_t n = group.members.size();
    // Even turns run members first to last and odd turns last to first: with three members, turn 0
    // runs 0, 1, 2 and turn 1 runs 2, 1, 0.
    const bool backwards = tally->turns % 2 == 1;
    double total = 0;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t m = backwards ? n - 1 - k : k;
        const Case& member = group.members[m];
        // The clock is read around the whole batch, not each call, so its cost is spread over the
        // batch.
        double start = now();
        for (std::uint64_t i = 0; i < tally->batch[m]; ++i) {
            member.run();
        }
        double elapsed = now() - start;
        tally->seconds[m] += elapsed;
        total += elapsed;
    }
    tally->turns++;
    return total;
}

std::string RatioName(const std::string& over, const std::string& under)
{
    return over + " / " + under;
}

std::vector<Result> TallyResults(const Group& group, const Tally& tally)
{
    const std::size_t n = group.members.size();
    std::vector<double> perCall(n);
    std::vector<Result> results;
    for (std::size_t m = 0; m < n; ++m) {
        // Calls made by member m, since its batch is the same in every turn. After RunRepetition,
        // turns is at least kMinTurns, so this is never zero there.
        double calls = static_cast<double>(tally.batch[m]) * static_cast<double>(tally.turns);
        perCall[m] = tally.seconds[m] / calls;
        results.push_back({group.members[m].name, perCall[m]});
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Only pairs with i < j are stored, so four members give six ratios, each named earlier
        // over later.
        for (std::size_t j = i + 1; j < n; ++j) {
            results.push_back(
                {RatioName(group.members[i].name, group.members[j].name), perCall[i] / perCall[j]});
        }
    }
    return results;
}

std::vector<Result> RunRepetition(const Group& group, Clock now, double minTime, Tally* tally)
{
    // Keeps the calibrated batch sizes, so each repetition times the same number of calls per
    // turn.
    ClearTally(tally);
    double spent = 0;
    do {
        spent += RunTurn(group, now, tally);
    } while (spent < minTime || tally->turns < kMinTurns);
    return TallyResults(group, *tally);
}

void Repetitions::Add(const std::vector<Result>& results)
{
    for (const Result& r : results) {
        // Linear search by name. A new name gets a fresh value list at the end, which keeps
        // first-seen order.
        auto at = std::find(names_.begin(), names_.end(), r.name);
        if (at == names_.end()) {
            names_.push_back(r.name);
            values_.emplace_back();
            at = names_.end() - 1;
        }
        values_[static_cast<std::size_t>(at - names_.begin())].push_back(r.value);
    }
}

const std::vector<double>& Repetitions::Values(const std::string& name) const
{
    // A static empty vector, so the reference returned for an unknown name stays valid.
    static const std::vector<double> none;
    auto at = std::find(names_.begin(), names_.end(), name);
    return at == names_.end() ? none : values_[static_cast<std::size_t>(at - names_.begin())];
}

double Repetitions::Median(const std::string& name) const
{
    // The :: reaches the free Median, which the member of the same name hides here.
    return ::Median(Values(name));
}

// Taken by value so that the sort below leaves the caller's vector in its order. Examples: {3, 1,
// 2} gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values)
{
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Repetitions MeasureInRounds(const std::vector<Group>& groups, Clock now, int repetitions,
                            double minTime)
{
    // Every group is calibrated before any is timed, and each keeps its own tally, indexed like
    // groups.
    std::vector<Tally> tallies;
    for (const Group& group : groups) {
        tallies.push_back(CalibrateTally(group, now));
    }
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // A fixed seed, so every run visits the groups in the same sequence of orders.
    std::mt19937 shuffle(12345);
    Repetitions seen;
    for (int round = 0; round < repetitions; ++round) {
        // Shuffled again each round, and each round runs every group once.
        std::shuffle(order.begin(), order.end(), shuffle);
        for (std::size_t g : order) {
            seen.Add(RunRepetition(groups[g], now, minTime, &tallies[g]));
        }
    }
    return seen;
}
