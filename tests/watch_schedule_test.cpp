// The watch's schedule: cycle k at t0 + k·interval; an overrun starts the next cycle at once
// and the grid goes on, so a slow spell is never followed by a burst of catching-up cycles.
#include <gtest/gtest.h>

#include <vector>

#include "app/watch_schedule.h"

namespace {

constexpr long long kMs = 1000000;

struct Cycle {
    long long started;  // ms
    long long ended;    // ms
    bool portMissing;
    long long next;     // ms: when the next cycle is due
};

struct ScheduleCase {
    const char* what;
    long long interval;  // ms
    std::vector<Cycle> cycles;
};

}  // namespace

TEST(WatchSchedule, KeepsItsGridThroughLateAndSlowCycles) {
    const ScheduleCase cases[] = {
        {"on time", 100, {{0, 30, false, 100}, {100, 130, false, 200}, {200, 290, false, 300}}},
        {"a late start does not shift the grid", 100, {{0, 30, false, 100}, {140, 170, false, 200}}},
        {"an overrun starts the next at once, then the grid", 100,
         {{0, 130, false, 100}, {130, 160, false, 200}, {200, 230, false, 300}}},
        {"a slow spell of 20 s costs its slots, no burst after it", 1000,
         {{0, 10, false, 1000}, {1000, 21050, false, 21000}, {21050, 21060, false, 22000}, {22000, 22010, false, 23000}}},
        {"an overrun ending on a slot's time waits for nothing", 100, {{0, 200, false, 200}, {200, 210, false, 300}}},
        {"no interval: every cycle at once", 0, {{0, 30, false, 0}, {30, 60, false, 0}}},
        {"a missing port: the first slot a second after the cycle began", 100,
         {{0, 5, true, 1000}, {1000, 1005, false, 1100}}},
        {"a missing port with no interval: a second after, then at once", 0,
         {{0, 5, true, 1000}, {1000, 1005, false, 1000}}},
        {"a missing port after a slow spell: the pause counts from the cycle's start", 100,
         {{0, 3050, true, 3000}, {3050, 3055, true, 4100}}},
    };
    for (const ScheduleCase& c : cases) {
        Schedule s = StartSchedule(c.interval * kMs, 0);
        int k = 0;
        for (const Cycle& cycle : c.cycles) {
            NextCycle(s, cycle.started * kMs, cycle.ended * kMs, cycle.portMissing);
            EXPECT_EQ(cycle.next * kMs, s.next) << c.what << ", cycle " << k;
            ++k;
        }
    }
}
