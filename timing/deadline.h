// A point in time on the steady clock, for every timed wait.
#pragma once

#include <chrono>

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(int milliseconds) : end_(Clock::now() + std::chrono::milliseconds(milliseconds)) {}

    bool Expired() const { return Clock::now() >= end_; }

    // Whole milliseconds left, rounded up so a wait never ends before the deadline; 0 once expired.
    int RemainingMs() const {
        const auto left = end_ - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

    static Deadline Earlier(const Deadline& a, const Deadline& b) { return a.end_ < b.end_ ? a : b; }

private:
    Clock::time_point end_;
};

// Now on the steady clock, in microseconds from its own epoch: a time to compare with others.
inline long long SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Deadline::Clock::now().time_since_epoch()).count();
}
