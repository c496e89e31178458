// The watch's schedule: cycle k starts at t0 + k·interval on the monotonic clock
// (nanoseconds). A late cycle does not shift the ones after it; one that overruns starts the
// next at once, and the cycles after that keep to the grid, so a slow spell (a silent
// instrument, a stalled device server) costs the slots it covered, not a burst of cycles
// to catch them up.
#pragma once

// A port that is not there fails every exchange at once; the cycles after such a one wait
// this long at least, so an unplugged adapter under --watch 0 costs a row a second, not
// hundreds of thousands.
constexpr long long PORT_MISSING_PAUSE_NS = 1000000000LL;

struct Schedule {
    long long t0;
    long long interval;
    long long slot;  // the slot of the latest cycle
    long long next;  // when the next cycle starts
};

Schedule StartSchedule(long long interval, long long now);

// The next cycle's start, for a cycle that began at `started` and ended at `now`: the next
// slot; the slot now in progress, at once, when the cycle overran; or, after a cycle in which
// the port was missing, the first slot a pause after that cycle began (the schedule keeps its
// grid; with no interval it starts again from there).
void NextCycle(Schedule& s, long long started, long long now, bool portMissing);
