/*
 * Builds one JSON Lines object per record by appending to the caller's string: time, address and
 * port, then either a scan's name and result or each parameter's value and result. Values go
 * through AppendValue, which reuses FormatShortestFloat for finite numbers and escapes code page
 * 866 text character by character through AppendJsonCharacter. AppendJsonString carries the port,
 * checking its UTF-8 as it goes. IsWholeJsonValue stands apart: it tracks nesting depth and string
 * state to tell a complete object or array from one cut short.
 */
#include "log/json_lines.h"

#include <cmath>
#include <cstring>

#include "console/code_pages.h"
#include "console/utf8.h"
#include "link/result.h"
#include "log/csv.h"

namespace {

const char HEX[] = "0123456789abcdef";
const char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

// One character of the basic plane, escaped as JSON needs.
void AppendJsonCharacter(std::string& line, unsigned c) {
    if (c == '"' || c == '\\') {
        line += '\\';
        line += static_cast<char>(c);
    } else if (c < 0x20) {
        const char escaped[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        line.append(escaped, sizeof escaped);
    } else if (c < 0x80) {
        line += static_cast<char>(c);
    } else {
        char bytes[4];
        line.append(bytes, static_cast<size_t>(EncodeUtf8(static_cast<char16_t>(c), bytes)));
    }
}

void AppendKey(std::string& line, const char* key, const char* suffix = "") {
    line += ",\"";
    line += key;  // the program's own names: letters, digits and '_'
    line += suffix;
    line += "\":";
}

void AppendInteger(std::string& line, long long value) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic gives the smallest long long its magnitude, 2^63, which has
    // no signed positive.
    unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // The loop runs at least once, so zero writes "0"; digits collect lowest first and are emitted
    // in reverse.
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) line += '-';
    while (n > 0) line += digits[--n];
}

// A reading's value: a number, a text, a string for what JSON has no number for, or null.
void AppendValue(std::string& line, const Taken& taken) {
    // A failed result writes null even when a value or text is present.
    if (taken.result != RESULT_OK || (!taken.hasValue && !taken.hasText)) {
        line += "null";
    } else if (taken.hasValue) {
        const float value = static_cast<float>(taken.value);
        // NaN and infinities become strings because JSON numbers cannot express them.
        if (std::isnan(value)) {
            line += "\"NaN\"";
        } else if (std::isinf(value)) {
            line += value < 0 ? "\"-Infinity\"" : "\"Infinity\"";
        } else {
            char text[SHORTEST_FLOAT_SIZE];
            FormatShortestFloat(value, text);
            line += text;
        }
    } else {
        line += '"';
        for (const char* c = taken.text; *c != '\0'; ++c) AppendJsonCharacter(line, Cp866ToUnicode(static_cast<unsigned char>(*c)));
        line += '"';
    }
}

}  // namespace

void AppendJsonString(std::string& line, const char* utf8, std::size_t length) {
    line += '"';
    for (std::size_t i = 0; i < length;) {
        const std::size_t start = i;
        // DecodeUtf8 moves i past what it read; start keeps the beginning, so a valid multi-byte
        // character is copied byte for byte.
        const unsigned c = DecodeUtf8(utf8, length, i);
        if (c == UTF8_INVALID)
            line += REPLACEMENT;
        else if (c < 0x80)
            AppendJsonCharacter(line, c);
        else
            line.append(utf8 + start, i - start);  // well-formed as it stands
    }
    line += '"';
}

void AppendJsonRecord(std::string& line, const Record& record) {
    char time[ISO_TIME_SIZE];
    line += "{\"time\":\"";
    line.append(time, static_cast<size_t>(WriteIsoTime(record.time, time)));
    line += "\",\"address\":";
    AppendInteger(line, record.address);
    line += ",\"port\":";
    AppendJsonString(line, record.port, std::strlen(record.port));
    // A scan record has a single reading, taken[0], written as the name and its result.
    if (record.kind == RecordKind::Found) {
        AppendKey(line, "name");
        AppendValue(line, record.taken[0]);
        AppendKey(line, "result");
        AppendInteger(line, record.taken[0].result);
    } else {
        for (int i = 0; i < record.count; ++i) {
            AppendKey(line, record.rows[i].column);
            AppendValue(line, record.taken[i]);
            // The result key is the column plus the suffix: "emf" gives "emf_result".
            AppendKey(line, record.rows[i].column, "_result");
            AppendInteger(line, record.taken[i].result);
        }
    }
    line += "}\n";
}

bool IsWholeJsonValue(const char* bytes, std::size_t length) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool ended = false;  // the outermost value has closed
    for (std::size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        // Once the outermost value has closed, only whitespace may follow.
        if (ended) {
            if (!space) return false;
        } else if (inString) {
            // A backslash escapes exactly one character, so \" does not end the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            // A string at the top level is rejected, since only an object or array counts.
            if (depth == 0) return false;
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return false;
            // {"a":1} ends at its closing brace; {"a":1 stays at depth 1 and never ends.
            ended = --depth == 0;
        } else if (depth == 0 && !space) {
            return false;
        }
    }
    // Empty or all-whitespace input never sets ended, so it is not whole.
    return ended;
}
