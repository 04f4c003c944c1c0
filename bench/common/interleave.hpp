// Comparing ours with a baseline on a shared, noisy machine: both run in the same process, one
// small batch of each per round, in alternating order so that a busy moment hits both alike. The
// median batch time of each gives the rates, and the median of the rounds' own ratios the ratio, so
// a preempted batch moves neither.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

// One batch: false when an operation failed.
using Batch = std::function<bool()>;

struct Comparison
{
    bool ok = false; // every batch succeeded
    double ourSeconds = 0; // median batch time
    double baseSeconds = 0;
    double ratio = 0; // median over the rounds of ourRate / baseRate (base time / our time)

    // Rates for a batch that does `work` units.
    double ourRate(double work) const { return work / ourSeconds; }
    double baseRate(double work) const { return work / baseSeconds; }
};

template <class T> T median(std::vector<T> values)
{
    std::nth_element(
        values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// `rounds` rounds of one batch of each; `between`, when given, runs after each batch untimed (a
// check of the result, a clean-up). Stops at the first failure.
inline Comparison interleave(
    int rounds, const Batch& ours, const Batch& base, const Batch& between = nullptr)
{
    using Clock = std::chrono::steady_clock;
    auto timed = [&](const Batch& batch, double& seconds) {
        auto t0 = Clock::now();
        bool ok = batch();
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        return ok && (!between || between());
    };
    Comparison result;
    std::vector<double> ourTimes;
    std::vector<double> baseTimes;
    std::vector<double> ratios;
    for (int r = 0; r < std::max(rounds, 1); ++r) {
        double our = 0;
        double bas = 0;
        bool ok = r % 2 == 0 ? timed(ours, our) && timed(base, bas)
                             : timed(base, bas) && timed(ours, our);
        if (!ok)
            return result;
        ourTimes.push_back(our);
        baseTimes.push_back(bas);
        ratios.push_back(bas / our);
    }
    result.ok = true;
    result.ourSeconds = median(ourTimes);
    result.baseSeconds = median(baseTimes);
    result.ratio = median(ratios);
    return result;
}

// A batch of `count` calls of `one`.
inline Batch repeat(int count, std::function<bool()> one)
{
    return [count, one = std::move(one)] {
        for (int i = 0; i < count; ++i)
            if (!one())
                return false;
        return true;
    };
}

} // namespace bench
