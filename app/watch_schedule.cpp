#include "app/watch_schedule.h"

Schedule StartSchedule(long long interval, long long now) { return Schedule{now, interval, 0, now}; }

void NextCycle(Schedule& s, long long started, long long now, bool portMissing) {
    ++s.slot;
    s.next = s.t0 + s.slot * s.interval;
    if (s.interval > 0 && s.next < now) {
        // Overran: the slot in progress starts at once; the one after it is on the grid.
        s.slot = (now - s.t0) / s.interval;
        s.next = s.t0 + s.slot * s.interval;
    }
    if (!portMissing) return;
    const long long earliest = started + PORT_MISSING_PAUSE_NS;
    if (s.next >= earliest) return;
    if (s.interval <= 0) {
        s.t0 = earliest;
        s.slot = 0;
        s.next = earliest;
        return;
    }
    s.slot = (earliest - s.t0 + s.interval - 1) / s.interval;
    s.next = s.t0 + s.slot * s.interval;
}
