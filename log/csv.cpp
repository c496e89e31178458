/*
 * Turns readings into CSV text: numbers into the shortest decimal that reads back as the same
 * float, local times into ISO 8601 text, code page 866 text into UTF-8, and values into fields
 * joined by the dialect's separator. FormatShortestFloat finds the digits and lays them out.
 * CsvNumber swaps only its decimal point, so both dialects write the same digits. WriteIsoTime
 * fills a fixed template digit by digit when every field fits its width, and otherwise falls back
 * to snprintf; FormatIsoTime copies its result into a string.
 */
#include "log/csv.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/code_pages.h"

void FormatShortestFloat(float value, char (&text)[SHORTEST_FLOAT_SIZE]) {
    if (std::isnan(value)) {
        std::snprintf(text, sizeof text, "nan");
        return;
    }
    if (std::isinf(value)) {
        std::snprintf(text, sizeof text, "%s", value < 0 ? "-inf" : "inf");
        return;
    }
    // Negative zero compares equal to zero, so signbit is what tells "-0" from "0".
    if (value == 0) {
        std::snprintf(text, sizeof text, "%s", std::signbit(value) ? "-0" : "0");
        return;
    }
    // The fewest significant digits whose correctly rounded text reads back as the same float
    // (9 always do). No text of fewer digits than the shortest that std::to_chars finds reads
    // back, so the search starts there: the same text as from one digit up, without the misses.
    char scientific[SHORTEST_FLOAT_SIZE];
    const std::to_chars_result shortest =
        std::to_chars(scientific, scientific + sizeof scientific - 1, value, std::chars_format::scientific);
    // Counts the mantissa digits of the to_chars text, skipping sign and point: 7.3f gives
    // "7.3e+00", so first is 2.
    int first = 0;
    for (const char* c = scientific; c < shortest.ptr && *c != 'e'; ++c)
        if (*c >= '0' && *c <= '9') ++first;
    for (int digits = first < 1 ? 1 : first; digits <= 9; ++digits) {
        // "%.*e" takes the digits after the point, hence digits - 1: for 2 digits "%.1e" writes
        // "7.3e+00". Widening float to double is exact, so only the printf rounding applies.
        std::snprintf(scientific, sizeof scientific, "%.*e", digits - 1, static_cast<double>(value));
        if (std::strtof(scientific, nullptr) == value) break;
    }
    // scientific is [-]d[.ddd]e[+-]x: its digits, and the exponent of the first one.
    const bool negative = scientific[0] == '-';
    char mantissa[16];
    int count = 0;
    const char* c = scientific + (negative ? 1 : 0);
    for (; *c != 'e' && *c != '\0'; ++c)
        if (*c >= '0' && *c <= '9' && count < 15) mantissa[count++] = *c;
    // atoi reads the exponent's sign too: "e-07" gives -7, "e+20" gives 20.
    const int exponent = *c == 'e' ? std::atoi(c + 1) : 0;
    while (count > 1 && mantissa[count - 1] == '0') --count;  // "%.*e" pads with zeros

    int n = 0;
    // Characters past the buffer's last byte are dropped, so the terminator at the end always
    // lands inside text.
    const auto put = [&text, &n](char ch) {
        if (n < SHORTEST_FLOAT_SIZE - 1) text[n++] = ch;
    };
    if (negative) put('-');
    // 0.05 has mantissa "5" and exponent -2: "0." then one zero (i = -1 only) then "5".
    if (exponent >= -5 && exponent < 15) {  // plain notation: 0.00001234 to 123456789012345
        if (exponent < 0) {
            put('0');
            put('.');
            for (int i = -1; i > exponent; --i) put('0');
            for (int i = 0; i < count; ++i) put(mantissa[i]);
        } else {
            // 123.45 has mantissa "12345" and exponent 2: "123", then ".45"; 25 gives "25" with no
            // point, and 1e+03 gives "1000" by padding with zeros.
            for (int i = 0; i <= exponent; ++i) put(i < count ? mantissa[i] : '0');
            if (count > exponent + 1) {
                put('.');
                for (int i = exponent + 1; i < count; ++i) put(mantissa[i]);
            }
        }
    } else {  // 1.5e+20, 1e-07
        put(mantissa[0]);
        if (count > 1) {
            put('.');
            for (int i = 1; i < count; ++i) put(mantissa[i]);
        }
        char tail[16];
        // %02d keeps at least two exponent digits, as in 1e-07.
        std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        for (const char* t = tail; *t != '\0'; ++t) put(*t);
    }
    text[n] = '\0';
}

namespace {

// value's last `count` decimal digits at text.
void PutDigits(char* text, int value, int count) {
    // Writes right to left, keeping only the low count digits; a negative value would give wrong
    // characters, which is why WriteIsoTime checks its ranges first.
    for (int i = count - 1; i >= 0; --i, value /= 10) text[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

int WriteIsoTime(const LocalTime& time, char (&text)[ISO_TIME_SIZE]) {
    const int offset = time.utcOffsetMinutes < 0 ? -time.utcOffsetMinutes : time.utcOffsetMinutes;
    // Each field must fit its template width, or PutDigits would silently drop its high digits.
    const bool plain = time.year >= 0 && time.year <= 9999 && time.month >= 0 && time.month <= 99 && time.day >= 0 &&
                       time.day <= 99 && time.hour >= 0 && time.hour <= 99 && time.minute >= 0 && time.minute <= 99 &&
                       time.second >= 0 && time.second <= 99 && time.millisecond >= 0 && time.millisecond <= 999 &&
                       offset / 60 <= 99;
    if (!plain) {  // nothing the clock gives; written as printf would, cut to the buffer
        const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year,
                                         time.month, time.day, time.hour, time.minute, time.second, time.millisecond,
                                         time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
        // snprintf returns the length it would have written; this is cut to what the buffer holds.
        return length < ISO_TIME_SIZE ? length : ISO_TIME_SIZE - 1;
    }
    // 2026-12-12T14:35:55.123+03:00
    std::memcpy(text, "0000-00-00T00:00:00.000+00:00", 30);
    PutDigits(text, time.year, 4);
    PutDigits(text + 5, time.month, 2);
    PutDigits(text + 8, time.day, 2);
    PutDigits(text + 11, time.hour, 2);
    PutDigits(text + 14, time.minute, 2);
    PutDigits(text + 17, time.second, 2);
    PutDigits(text + 20, time.millisecond, 3);
    // The sign comes from the signed offset: -180 minutes writes "-03:00", and zero writes
    // "+00:00".
    text[23] = time.utcOffsetMinutes < 0 ? '-' : '+';
    PutDigits(text + 24, offset / 60, 2);
    PutDigits(text + 27, offset % 60, 2);
    return 29;
}

std::string FormatIsoTime(const LocalTime& time) {
    char text[ISO_TIME_SIZE];
    // The returned length sizes the string, so nothing depends on scanning for the terminator.
    return std::string(text, static_cast<size_t>(WriteIsoTime(time, text)));
}

void AppendCsvField(std::string& row, const std::string& field, CsvDialect dialect) {
    const char separator = dialect == CsvDialect::DecimalComma ? ';' : ',';
    if (!row.empty()) row += separator;
    // The trailing NUL ends the set for find_first_of, so the separator, quote, CR and LF are the
    // only triggers.
    const char special[] = {separator, '"', '\r', '\n', '\0'};
    if (field.find_first_of(special) == std::string::npos) {
        row += field;
        return;
    }
    row += '"';
    for (const char c : field) {
        // A quote is doubled inside a quoted field: a"b becomes "a""b".
        if (c == '"') row += '"';
        row += c;
    }
    row += '"';
}

std::string CsvNumber(float value, CsvDialect dialect) {
    char text[SHORTEST_FLOAT_SIZE];
    FormatShortestFloat(value, text);
    std::string number = text;
    // FormatShortestFloat writes '.' only as the decimal point, so exponent text such as e+20 is
    // unchanged.
    if (dialect == CsvDialect::DecimalComma)
        for (char& c : number)
            if (c == '.') c = ',';
    return number;
}

std::string Cp866ToUtf8(const char* text) {
    std::string utf8;
    char bytes[4];
    for (const char* c = text; *c != '\0'; ++c)
        utf8.append(bytes, static_cast<size_t>(EncodeUtf8(Cp866ToUnicode(static_cast<unsigned char>(*c)), bytes)));
    return utf8;
}

std::string CsvTextCell(const std::string& text) {
    if (!text.empty() && std::strchr("=+-@\t\r", text[0]) != nullptr) return "'" + text;
    return text;
}
