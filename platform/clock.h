// Time: pauses on the monotonic clock and the wall clock in local time. One implementation
// per OS.
#pragma once

// Sleeps for the given milliseconds on the monotonic clock, resuming after signals.
void PauseMs(int milliseconds);

// The wall clock in local time, for time stamps.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
    int utcOffsetMinutes;  // local time minus UTC
};
LocalTime LocalTimeNow();
