// Timing compared cases side by side. A group's members run in turns: each
// turn runs a batch of calls of every member, one member right after the
// other, in an order that reverses from one turn to the next. Whatever slows
// a shared machine down for a moment slows every member of the group alike,
// so the ratios between them, taken within one repetition, keep what the
// members themselves cost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/cases.h"

// Seconds from a fixed start: steady_clock natively, QueryPerformanceCounter
// on Windows.
using Clock = double (*)();

// This system's steadiest clock, as a Clock.
double MonotonicSeconds();

// What one repetition of a group has measured so far.
struct Tally {
    std::vector<std::uint64_t> batch; // calls per turn, per member
    std::vector<double> seconds;      // time spent so far, per member
    std::uint64_t turns;
};

// Runs every member once, which also warms whatever it touches, and sizes
// each batch to last some 50 microseconds, long enough that neither the
// clock's resolution nor its own cost shows.
Tally CalibrateTally(const Group& group, Clock now);

// Forgets the times, keeps the batch sizes.
void ClearTally(Tally* tally);

// Runs one turn and returns how long it took.
double RunTurn(const Group& group, Clock now, Tally* tally);

// The fewest turns a repetition takes, however long they last. A turn of a
// large picture takes a quarter of a second, so a repetition timed by the
// clock alone would be one or two turns, and one disturbed turn (a shared
// machine, or a hypervisor taking back freed pages) would move its ratio on
// its own.
constexpr std::uint64_t kMinTurns = 8;

struct Result {
    std::string name;
    double value;
};

std::string RatioName(const std::string& over, const std::string& under);

// Seconds per call of every member, named as its case; and for every pair of
// members, the earlier's seconds per call over the later's, named by
// RatioName.
std::vector<Result> TallyResults(const Group& group, const Tally& tally);

// One repetition of a group: turns until at least `minTime` has passed and at
// least kMinTurns were taken, then what TallyResults gives.
std::vector<Result> RunRepetition(const Group& group, Clock now, double minTime, Tally* tally);

// Every value of every repetition, by name, in the order first seen.
class Repetitions {
public:
    void Add(const std::vector<Result>& results);
    const std::vector<std::string>& Names() const { return names_; }
    // The values under `name`; empty for a name never added.
    const std::vector<double>& Values(const std::string& name) const;
    // Their median; NaN for a name never added.
    double Median(const std::string& name) const;

private:
    std::vector<std::string> names_;
    std::vector<std::vector<double>> values_;
};

// The middle value, or the mean of the two middle ones; NaN for none.
double Median(std::vector<double> values);

// Every group measured `repetitions` times, in rounds that visit the groups
// in an order shuffled afresh for each (the same orders in every run), so
// that a slow spell of the machine falls on no group in particular.
Repetitions MeasureInRounds(const std::vector<Group>& groups, Clock now, int repetitions,
                            double minTime);
