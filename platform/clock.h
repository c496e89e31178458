// Time: pauses on the monotonic clock and the wall clock in local time. One implementation
// per OS.
#pragma once

// Sleeps for the given milliseconds on the monotonic clock, resuming after signals.
void PauseMs(int milliseconds);

// Between these two, the program's waits and a serial driver's time-outs end at the
// millisecond rather than at the system's clock tick: Windows's 15.6 ms tick would stretch a
// scan's short windows by half. Held only while it matters (a scan), as it costs the whole
// system some power. Nothing to do on POSIX, whose waits are already that fine.
void FineTimingBegin();
void FineTimingEnd();

// The wall clock in local time, for time stamps.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
    int utcOffsetMinutes;  // local time minus UTC
};
LocalTime LocalTimeNow();
