#include "log/log_reader.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "log/log_time.h"
#include "log/parameter.h"

namespace {

constexpr int FIELDS_MAX = 2 + 2 * LOG_PARAMETERS_MAX;
// The bytes of a field kept: more than any time, address, code or number needs; a text
// value is only ever checked for its quoting, so the rest of a long one is not kept.
constexpr int FIELD_KEEP = 64;
constexpr int END_OF_INPUT = -1;
constexpr int READ_FAILURE = -2;

struct Field {
    char text[FIELD_KEEP];
    int kept;
    long long length;
    bool nul;  // it holds a byte 00h, which would end its text where a message quotes it
};

enum class FieldEnd { Separator, LineEnd, InputEnd, Failed };

bool Refill(LogReader& r) {
    if (r.sourceEnded || r.sourceFailed) return false;
    r.position = 0;
    r.filled = 0;
    const int got = r.source.read(r.source.context, r.buffer.data(), LOG_BUFFER_SIZE, r.systemError);
    if (got > 0) {
        r.filled = got;
        return true;
    }
    if (got < 0)
        r.sourceFailed = true;
    else
        r.sourceEnded = true;
    return false;
}

// The next byte, END_OF_INPUT, or READ_FAILURE.
inline int Next(LogReader& r) {
    if (r.position == r.filled && !Refill(r)) return r.sourceFailed ? READ_FAILURE : END_OF_INPUT;
    return static_cast<unsigned char>(r.buffer[r.position++]);
}

inline int Peek(LogReader& r) {
    if (r.position == r.filled && !Refill(r)) return r.sourceFailed ? READ_FAILURE : END_OF_INPUT;
    return static_cast<unsigned char>(r.buffer[r.position]);
}

inline void Keep(Field& f, int c) {
    if (f.kept < FIELD_KEEP - 1) f.text[f.kept++] = static_cast<char>(c);
    ++f.length;
    f.nul = f.nul || c == 0;
}

// The field's start as a message quotes it: whole UTF-8 characters, "..." when cut.
void Snippet(const Field& f, char (&text)[LOG_SNIPPET_SIZE]) {
    constexpr int ROOM = LOG_SNIPPET_SIZE - 4;
    int n = f.kept < ROOM ? f.kept : ROOM;
    if (n < f.length)
        while (n > 0 && (static_cast<unsigned char>(f.text[n]) & 0xC0) == 0x80) --n;
    std::snprintf(text, sizeof text, "%.*s%s", n, f.text, n < f.length ? "..." : "");
}

bool Fail(LogError& e, LogProblem problem, long long line, int column = LOG_COLUMN_NONE, bool result = false) {
    e.problem = problem;
    e.line = line;
    e.column = column;
    e.resultColumn = result;
    e.expected = e.found = 0;
    e.systemError = 0;
    e.text[0] = '\0';
    return false;
}

bool FailWith(LogError& e, LogProblem problem, long long line, const Field& f, int column = LOG_COLUMN_NONE,
              bool result = false) {
    Fail(e, problem, line, column, result);
    Snippet(f, e.text);
    return false;
}

// Reads one field and what ends it. Quoted fields follow RFC 4180 (a doubled quote is a
// quote; separators and line breaks inside are text).
FieldEnd ReadField(LogReader& r, Field& f, char separator, LogError& e) {
    f.kept = 0;
    f.length = 0;
    f.nul = false;
    int c = Next(r);
    if (c == '"') {
        const long long opened = r.line;
        for (;;) {
            c = Next(r);
            if (c == END_OF_INPUT && r.line != opened) {
                // The program writes no line break inside a field: a quote that runs over
                // lines to the end is a stray one, not a last row cut short.
                Fail(e, LogProblem::UnclosedQuote, opened);
                return FieldEnd::Failed;
            }
            if (c < 0) break;  // the input ended inside the quotes: a row cut short
            if (c == '"') {
                if (Peek(r) != '"') {
                    c = Next(r);
                    break;
                }
                c = Next(r);
            } else if (c == '\n') {
                ++r.line;
            }
            Keep(f, c);
        }
        if (c >= 0 && c != separator && c != '\r' && c != '\n') {
            Fail(e, LogProblem::AfterQuote, r.line);
            return FieldEnd::Failed;
        }
    } else {
        while (c >= 0 && c != separator && c != '\r' && c != '\n') {
            if (c == '"') {
                Fail(e, LogProblem::QuoteInside, r.line);
                return FieldEnd::Failed;
            }
            Keep(f, c);
            c = Next(r);
        }
    }
    if (c == separator) return FieldEnd::Separator;
    if (c == '\n') {
        ++r.line;
        return FieldEnd::LineEnd;
    }
    if (c == '\r') {
        const int after = Peek(r);
        if (after == '\n') {
            Next(r);
            ++r.line;
            return FieldEnd::LineEnd;
        }
        if (after != END_OF_INPUT && after != READ_FAILURE) {
            Fail(e, LogProblem::LoneCarriageReturn, r.line);
            return FieldEnd::Failed;
        }
        c = after;  // cut between CR and LF: the row has no line end
    }
    if (c == READ_FAILURE) {
        Fail(e, LogProblem::ReadFailed, r.line);
        e.systemError = r.systemError;
        return FieldEnd::Failed;
    }
    return FieldEnd::InputEnd;
}

bool Is(const Field& f, const char* text) {
    return !f.nul && f.length == static_cast<long long>(std::strlen(text)) && std::memcmp(f.text, text, f.kept) == 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A value column's name: a default parameter, or zXXrYY.
bool ColumnOf(const Field& f, LogColumn& column) {
    bool known = false;
    for (const DefaultParameter& d : DefaultParameters) {
        if (Is(f, d.column)) {
            column.z = d.z;
            column.r = d.r;
            known = true;
        }
    }
    if (!known) {
        if (f.length != 6 || f.text[0] != 'z' || f.text[3] != 'r') return false;
        const int digits[4] = {HexDigit(f.text[1]), HexDigit(f.text[2]), HexDigit(f.text[4]), HexDigit(f.text[5])};
        for (const int d : digits)
            if (d < 0) return false;
        column.z = digits[0] * 16 + digits[1];
        column.r = digits[2] * 16 + digits[3];
    }
    std::snprintf(column.name, sizeof column.name, "%.*s", f.kept, f.text);
    column.text = column.z < 0x10 && column.r == 0;  // the rule by which the program decodes a reply
    return true;
}

// Digits only, within 0..high.
bool ParseWhole(const Field& f, int high, int& value) {
    if (f.length == 0 || f.length > 9) return false;
    value = 0;
    for (int i = 0; i < f.kept; ++i) {
        if (f.text[i] < '0' || f.text[i] > '9') return false;
        value = value * 10 + (f.text[i] - '0');
    }
    return value <= high;
}

bool TakeRow(const LogHeader& h, const Field* fields, long long line, LogRow& row, LogError& e) {
    row.line = line;
    // A byte 00h is no character the program writes (a crash can leave blocks of them); told
    // as such, since a message quoting the field would end its text there (0\0 would show as 0).
    for (int k = 0; k < 2 + 2 * h.count; ++k)
        if (fields[k].nul)
            return Fail(e, LogProblem::NulByte, line, k == 0 ? LOG_COLUMN_TIME : k == 1 ? LOG_COLUMN_ADDRESS : (k - 2) / 2,
                        k >= 2 && k % 2 == 1);
    if (fields[0].length != fields[0].kept ||
        !ParseLogTime(fields[0].text, fields[0].kept, row.utcMs, row.offsetMinutes))
        return FailWith(e, LogProblem::Time, line, fields[0]);
    if (!ParseWhole(fields[1], 255, row.address)) return FailWith(e, LogProblem::Address, line, fields[1]);
    const char decimal = h.dialect == LogDialect::Comma ? '.' : ',';
    for (int i = 0; i < h.count; ++i) {
        const Field& value = fields[2 + 2 * i];
        const Field& result = fields[3 + 2 * i];
        LogCell& cell = row.cells[i];
        if (!ParseWhole(result, LOG_RESULT_MAX, cell.result))
            return FailWith(e, LogProblem::Result, line, result, i, true);
        cell.value = 0;
        if (cell.result != 0) {
            // The log leaves a failed reading's value empty.
            if (value.length != 0) return FailWith(e, LogProblem::ValueWithError, line, value, i);
            cell.kind = LogValue::None;
        } else if (h.columns[i].text) {
            cell.kind = value.length == 0 ? LogValue::None : LogValue::Text;
        } else {
            if (value.length != value.kept || !ParseLogNumber(value.text, value.kept, decimal, cell.value))
                return FailWith(e, LogProblem::Value, line, value, i);
            cell.kind = LogValue::Number;
        }
    }
    return true;
}

}  // namespace

const char* LogColumnName(const LogHeader& header, int column) {
    if (column == LOG_COLUMN_TIME) return "time";
    if (column == LOG_COLUMN_ADDRESS) return "address";
    return column >= 0 && column < header.count ? header.columns[column].name : "";
}

bool LogReaderStart(LogReader& r, LogSource source, LogError& e) {
    r.source = source;
    r.header = LogHeader{};
    r.buffer.assign(LOG_BUFFER_SIZE, 0);
    r.position = r.filled = 0;
    r.sourceEnded = r.sourceFailed = false;
    r.systemError = 0;
    r.line = 1;
    r.finished = false;
    r.cutLine = 0;

    int c = Peek(r);
    if (c == READ_FAILURE) {
        Fail(e, LogProblem::ReadFailed, 1);
        e.systemError = r.systemError;
        return false;
    }
    if (c == END_OF_INPUT) return Fail(e, LogProblem::Empty, 1);
    if (c == 0xEF) {
        if (Next(r) != 0xEF || Next(r) != 0xBB || Next(r) != 0xBF) return Fail(e, LogProblem::NotALog, 1);
        r.header.byteOrderMark = true;
    }
    // The separator is the byte after "time": the header itself tells the dialect.
    for (const char expected : {'t', 'i', 'm', 'e'})
        if (Next(r) != expected) return Fail(e, LogProblem::NotALog, 1);
    c = Next(r);
    if (c != ',' && c != ';') return Fail(e, LogProblem::NotALog, 1);
    r.header.dialect = c == ',' ? LogDialect::Comma : LogDialect::Semicolon;
    const char separator = static_cast<char>(c);

    Field f;
    FieldEnd end = ReadField(r, f, separator, e);
    if (end == FieldEnd::Failed) return false;
    if (f.nul) return Fail(e, LogProblem::NulByte, 1);
    if (!Is(f, "address")) return Fail(e, LogProblem::NotALog, 1);
    while (end == FieldEnd::Separator) {
        end = ReadField(r, f, separator, e);
        if (end == FieldEnd::Failed) return false;
        if (f.nul) return Fail(e, LogProblem::NulByte, 1);
        if (r.header.count == LOG_PARAMETERS_MAX) return Fail(e, LogProblem::TooManyColumns, 1);
        LogColumn& column = r.header.columns[r.header.count];
        if (!ColumnOf(f, column)) return FailWith(e, LogProblem::UnknownColumn, 1, f);
        char wanted[LOG_COLUMN_NAME_SIZE + 8];
        std::snprintf(wanted, sizeof wanted, "%s_result", column.name);
        Field result;
        if (end == FieldEnd::Separator)
            end = ReadField(r, result, separator, e);
        else
            result = Field{};
        if (end == FieldEnd::Failed) return false;
        if (result.nul) return Fail(e, LogProblem::NulByte, 1);
        if (!Is(result, wanted)) {
            Fail(e, LogProblem::ResultColumn, 1);
            std::snprintf(e.text, sizeof e.text, "%s", wanted);
            return false;
        }
        ++r.header.count;
    }
    if (r.header.count == 0) return Fail(e, LogProblem::NoParameters, 1);
    // A header with no line end is a log with no rows (what a cut first write leaves).
    r.finished = end == FieldEnd::InputEnd;
    return true;
}

LogStep LogReaderNext(LogReader& r, LogRow& row, LogError& e) {
    if (r.finished) return LogStep::End;
    const int c = Peek(r);
    if (c == END_OF_INPUT) {
        r.finished = true;
        return LogStep::End;
    }
    if (c == READ_FAILURE) {
        Fail(e, LogProblem::ReadFailed, r.line);
        e.systemError = r.systemError;
        return LogStep::Failed;
    }
    const long long line = r.line;
    const char separator = r.header.dialect == LogDialect::Comma ? ',' : ';';
    const int expected = 2 + 2 * r.header.count;
    Field fields[FIELDS_MAX];
    Field extra;
    int count = 0;
    for (;;) {
        Field& f = count < expected ? fields[count] : extra;
        const FieldEnd end = ReadField(r, f, separator, e);
        if (end == FieldEnd::Failed) {
            e.line = line;
            return LogStep::Failed;
        }
        ++count;
        if (end == FieldEnd::LineEnd) break;
        if (end == FieldEnd::InputEnd) {
            // No line end: the program writes every row with one, so this one was cut short
            // (a crash, a full disk, or a row being written now) and is not read.
            r.cutLine = line;
            r.finished = true;
            return LogStep::End;
        }
    }
    if (count != expected) {
        Fail(e, LogProblem::FieldCount, line);
        e.expected = expected;
        e.found = count;
        return LogStep::Failed;
    }
    return TakeRow(r.header, fields, line, row, e) ? LogStep::Row : LogStep::Failed;
}
