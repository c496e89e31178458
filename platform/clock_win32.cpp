// Pauses and local time on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <timeapi.h>

#include "platform/clock.h"

void PauseMs(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}

// The system's timer at 1 ms: this process's waits (select, Sleep) end at the millisecond, and
// the timer's interrupt runs at that rate, at which a serial driver's time-outs are checked.
// The system gives it back at the process's end too.
void FineTimingBegin() { timeBeginPeriod(1); }
void FineTimingEnd() { timeEndPeriod(1); }

LocalTime LocalTimeNow() {
    FILETIME utcFile;
    GetSystemTimeAsFileTime(&utcFile);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    FileTimeToSystemTime(&utcFile, &utc);
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    FILETIME localFile;
    SystemTimeToFileTime(&local, &localFile);
    ULARGE_INTEGER u;
    ULARGE_INTEGER l;
    u.LowPart = utcFile.dwLowDateTime;
    u.HighPart = utcFile.dwHighDateTime;
    l.LowPart = localFile.dwLowDateTime;
    l.HighPart = localFile.dwHighDateTime;
    // FILETIME counts 100 ns; the sub-millisecond part of the UTC time is dropped on both sides.
    const long long difference = static_cast<long long>(l.QuadPart / 10000) - static_cast<long long>(u.QuadPart / 10000);
    LocalTime t{};
    t.year = local.wYear;
    t.month = local.wMonth;
    t.day = local.wDay;
    t.hour = local.wHour;
    t.minute = local.wMinute;
    t.second = local.wSecond;
    t.millisecond = local.wMilliseconds;
    t.utcOffsetMinutes = static_cast<int>((difference + (difference < 0 ? -30000 : 30000)) / 60000);
    return t;
}
