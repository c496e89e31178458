// Times in a log: ISO 8601 local time with milliseconds and the offset from UTC, read as
// milliseconds since 1970 UTC, and a moment turned back into calendar fields for labels.
#pragma once

struct CivilTime {
    int year, month, day, hour, minute, second, millisecond;
};

constexpr long long MS_PER_SECOND = 1000;
constexpr long long MS_PER_MINUTE = 60 * MS_PER_SECOND;
constexpr long long MS_PER_HOUR = 60 * MS_PER_MINUTE;
constexpr long long MS_PER_DAY = 24 * MS_PER_HOUR;

// a / b rounded down (towards minus infinity), for b > 0 and any a.
long long FloorDiv(long long a, long long b);

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
long long DaysFromCivil(int year, int month, int day);

// The calendar fields of a moment given as milliseconds since 1970 (already in the wanted
// local time: UTC plus the offset).
CivilTime CivilFromMs(long long ms);

// Reads exactly "2026-12-12T14:35:55.123+03:00" (29 bytes): the moment in UTC and the offset
// written with it. False for anything else, a date that does not exist included.
bool ParseLogTime(const char* text, int length, long long& utcMs, int& offsetMinutes);
