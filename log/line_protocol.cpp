/*
 * Turns a readings record into one InfluxDB line appended to a caller's string: the measurement
 * and two tags, then for each parameter an optional value field and always an integer result
 * field, then the cycle's time in nanoseconds. AppendName escapes tags and field keys, AppendText
 * turns code page 866 text into a quoted UTF-8 string, and UtcMilliseconds gives the milliseconds
 * the timestamp is built from.
 */
#include "log/line_protocol.h"

#include <cmath>
#include <cstring>

#include "console/code_pages.h"
#include "console/utf8.h"
#include "link/result.h"
#include "log/csv.h"
#include "log/log_time.h"

namespace {

const char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

void AppendInteger(std::string& line, long long value) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the lowest long long usable: its magnitude,
    // 9223372036854775808, has no signed form.
    unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) line += '-';
    while (n > 0) line += digits[--n];
}

// A tag value or a field key: ',', '=' and ' ' escaped; what a tag cannot hold as U+FFFD.
void AppendName(std::string& line, const char* text) {
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i < length;) {
        const std::size_t start = i;
        // DecodeUtf8 moves i past one character; a kept character is copied as its own bytes,
        // start to i.
        const unsigned c = DecodeUtf8(text, length, i);
        // A backslash is replaced rather than escaped, the same bytes LineProtocolCanTag refuses.
        if (c == UTF8_INVALID || c < 0x20 || c == 0x7F || c == '\\') {
            line += REPLACEMENT;
        } else {
            if (c == ',' || c == '=' || c == ' ') line += '\\';
            line.append(text + start, i - start);
        }
    }
}

// first tells whether a comma must come before this field; the suffix turns the column name into
// the _result or _nonfinite key.
void AppendFieldKey(std::string& line, bool& first, const char* column, const char* suffix) {
    if (!first) line += ',';
    first = false;
    AppendName(line, column);
    line += suffix;
    line += '=';
}

// An instrument's text (code page 866) as a string field: '"' and '\' escaped, a control
// character as a space.
void AppendText(std::string& line, const char* text) {
    line += '"';
    char bytes[4];
    for (const char* c = text; *c != '\0'; ++c) {
        const char16_t u = Cp866ToUnicode(static_cast<unsigned char>(*c));
        if (u == '"' || u == '\\') {
            line += '\\';
            line += static_cast<char>(u);
        } else if (u < 0x20 || u == 0x7F) {
            line += ' ';
        } else {
            line.append(bytes, static_cast<size_t>(EncodeUtf8(u, bytes)));
        }
    }
    line += '"';
}

}  // namespace

bool LineProtocolCanTag(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        // Bytes of 80h and above pass unchecked here; one that is not UTF-8 is replaced later by
        // AppendName.
        if (b < 0x20 || b == 0x7F || b == '\\') return false;
    }
    return true;
}

long long UtcMilliseconds(const LocalTime& time) {
    const long long local = DaysFromCivil(time.year, time.month, time.day) * MS_PER_DAY + time.hour * MS_PER_HOUR +
                            time.minute * MS_PER_MINUTE + time.second * MS_PER_SECOND + time.millisecond;
    // Subtracting the offset turns local time into UTC: 03:00 local at an offset of 180 minutes is
    // 3 h minus 180 min, the instant of 00:00 UTC.
    return local - time.utcOffsetMinutes * MS_PER_MINUTE;
}

void AppendLineProtocol(std::string& line, const Record& record) {
    if (record.kind != RecordKind::Readings) return;
    line += "trivelon,address=";
    AppendInteger(line, record.address);
    line += ",port=";
    AppendName(line, record.port);
    line += ' ';
    bool first = true;
    for (int i = 0; i < record.count; ++i) {
        const Taken& taken = record.taken[i];
        const char* column = record.rows[i].column;
        if (taken.result == RESULT_OK && taken.hasValue) {
            const float value = static_cast<float>(taken.value);
            if (std::isnan(value) || std::isinf(value)) {
                AppendFieldKey(line, first, column, "_nonfinite");
                line += std::isnan(value) ? "\"NaN\"" : value < 0 ? "\"-Infinity\"" : "\"Infinity\"";
            } else {
                char text[SHORTEST_FLOAT_SIZE];
                FormatShortestFloat(value, text);
                AppendFieldKey(line, first, column, "");
                line += text;
            }
        } else if (taken.result == RESULT_OK && taken.hasText) {
            AppendFieldKey(line, first, column, "");
            AppendText(line, taken.text);
        }
        // Every parameter gets its result field, and a failed one gets nothing else; the trailing
        // i makes the value an integer.
        AppendFieldKey(line, first, column, "_result");
        AppendInteger(line, taken.result);
        line += 'i';
    }
    line += ' ';
    const long long ms = UtcMilliseconds(record.time);
    AppendInteger(line, ms);
    // The test keeps a zero time as 0 rather than 0000000; 1765539355123 ms becomes
    // 1765539355123000000 ns, and -5 ms becomes -5000000.
    if (ms != 0) line += "000000";  // nanoseconds, however far from 1970: no product to overflow
    line += '\n';
}
