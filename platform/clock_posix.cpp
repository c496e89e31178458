// Pauses on the monotonic clock and local time on POSIX.
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

// Sleeps to an absolute deadline on the monotonic clock, so a wait cut short by a signal resumes
// toward the same end instead of starting over.
void PauseMs(int milliseconds) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Carry: 700 ms already in tv_nsec plus 500 ms gives 1.2e9 ns, so one second moves over and
    // 200000000 ns stay.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void FineTimingBegin() {}
void FineTimingEnd() {}

LocalTime LocalTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    LocalTime t{};
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    // tm_gmtoff counts seconds east of UTC.
    t.utcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return t;
}
