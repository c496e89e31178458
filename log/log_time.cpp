/*
 * Converts between calendar fields and milliseconds since 1970-01-01 in the proleptic Gregorian
 * calendar, and reads the log's fixed 29-byte time stamp. ParseLogTime checks the separators,
 * reads each field with Digits and rejects impossible dates with DaysInMonth. It then turns the
 * local fields into milliseconds with DaysFromCivil and subtracts the offset to get UTC.
 * CivilFromMs goes the other way, splitting the count with FloorDiv so moments before 1970 still
 * get a time of day from 0 to 23:59:59.999.
 */
#include "log/log_time.h"

namespace {

// Digits at text[0..count-1] as a number; -1 when one is not a digit.
int Digits(const char* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

}  // namespace

// Truncating division, lowered by one when the remainder is nonzero and the signs differ:
// FloorDiv(-1, 86400000) is 0 - 1 = -1, not 0.
long long FloorDiv(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

// The usual era arithmetic: 400-year eras of 146097 days, years starting in March.
long long DaysFromCivil(int year, int month, int day) {
    // January and February count as the previous year's last months, so the leap day falls last:
    // 1970-01-01 gives y 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 *
    // 146097 + 135080 - 719468 = 0.
    const long long y = static_cast<long long>(year) - (month <= 2 ? 1 : 0);
    const long long era = FloorDiv(y, 400);
    const long long yearOfEra = y - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

CivilTime CivilFromMs(long long ms) {
    const long long days = FloorDiv(ms, MS_PER_DAY);
    // Flooring keeps rest in 0..MS_PER_DAY-1: ms = -1 gives day -1 and rest 86399999, that is
    // 23:59:59.999.
    long long rest = ms - days * MS_PER_DAY;
    const long long z = days + 719468;
    const long long era = FloorDiv(z, 146097);
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    CivilTime t{};
    t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<int>(rest / MS_PER_HOUR);
    rest %= MS_PER_HOUR;
    t.minute = static_cast<int>(rest / MS_PER_MINUTE);
    rest %= MS_PER_MINUTE;
    t.second = static_cast<int>(rest / MS_PER_SECOND);
    t.millisecond = static_cast<int>(rest % MS_PER_SECOND);
    return t;
}

bool ParseLogTime(const char* text, int length, long long& utcMs, int& offsetMinutes) {
    // 2026-12-12T14:35:55.123+03:00
    // 0    5  8  11 14 17 20  24 27
    if (length != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text[19] != '.' || (text[23] != '+' && text[23] != '-') || text[26] != ':')
        return false;
    const int year = Digits(text, 4), month = Digits(text + 5, 2), day = Digits(text + 8, 2);
    const int hour = Digits(text + 11, 2), minute = Digits(text + 14, 2), second = Digits(text + 17, 2);
    const int ms = Digits(text + 20, 3), offsetHours = Digits(text + 24, 2), offsetRest = Digits(text + 27, 2);
    // The month is range-checked before DaysInMonth indexes its table with it; a second of 60 is
    // accepted and lands on the next minute's first second.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60 || ms < 0 || offsetHours < 0 || offsetHours > 23 ||
        offsetRest < 0 || offsetRest > 59)
        return false;
    offsetMinutes = (offsetHours * 60 + offsetRest) * (text[23] == '-' ? -1 : 1);
    const long long local = DaysFromCivil(year, month, day) * MS_PER_DAY + hour * MS_PER_HOUR + minute * MS_PER_MINUTE +
                            second * MS_PER_SECOND + ms;
    // Local minus the offset: +03:00 gives 180 minutes, so 14:35:55.123 local is 11:35:55.123 UTC.
    utcMs = local - offsetMinutes * MS_PER_MINUTE;
    return true;
}
