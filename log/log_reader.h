// Reads a log of readings as --csv writes it (comma-separated, decimal point) or as
// --csv-excel does (semicolon-separated, decimal comma, a UTF-8 byte order mark): one row at
// a time from a stream, never the whole file in memory. Whatever it cannot read is told with
// the line it is on and why.
#pragma once

#include <vector>

#include "log/log_number.h"

constexpr int LOG_PARAMETERS_MAX = 32;  // as many as --read takes
constexpr int LOG_COLUMN_NAME_SIZE = 16;
constexpr int LOG_SNIPPET_SIZE = 48;  // the start of a field a message quotes
constexpr int LOG_BUFFER_SIZE = 1 << 16;

// The highest result code: 0 success, 1..255 the instrument's error, 256..259 the program's.
constexpr int LOG_RESULT_MAX = 259;

enum class LogDialect {
    Comma,      // "csv": ',' between fields, '.' in numbers
    Semicolon,  // "excel": ';' between fields, ',' in numbers
};

struct LogColumn {
    char name[LOG_COLUMN_NAME_SIZE];  // "emf", "px", "temperature", "z10r30"
    int z, r;
    bool text;  // a text parameter (Z below 10h, R = 0): its values are texts, never numbers
};

struct LogHeader {
    LogDialect dialect;
    bool byteOrderMark;
    int count;  // parameters: each has a value and a result column
    LogColumn columns[LOG_PARAMETERS_MAX];
};

enum class LogValue : unsigned char {
    None,    // an empty cell: the reading failed (or an empty text)
    Number,  // value holds it; inf and nan included
    Text,    // a text parameter's value (not kept)
};

struct LogCell {
    LogValue kind;
    int result;
    double value;
};

struct LogRow {
    long long line;     // the line of the file the row starts on (the header is line 1)
    long long utcMs;    // the time, as milliseconds since 1970 UTC
    int offsetMinutes;  // the offset from UTC written with it
    int address;
    LogCell cells[LOG_PARAMETERS_MAX];
};

enum class LogProblem {
    ReadFailed,      // the system could not read the file (systemError)
    Empty,           // not a byte
    NotALog,         // the first line is not a header of ours
    UnknownColumn,   // a header column of no parameter (text)
    ResultColumn,    // a value column not followed by its result column (text: the one expected)
    NoParameters,    // a header of time and address alone
    TooManyColumns,  // more than LOG_PARAMETERS_MAX parameters
    FieldCount,      // a row with another number of fields than the header (expected, found)
    QuoteInside,     // a quote inside a field that does not start with one
    AfterQuote,      // something other than a separator or a line end after a closing quote
    UnclosedQuote,   // a quote that runs over a line end to the end of the file
    LoneCarriageReturn,
    Time,            // text
    Address,         // text
    Result,          // column, text
    Value,           // a number column's value that is no number (column, text)
    ValueWithError,  // a value beside a failure's code (column, text)
    NulByte,         // a byte 00h in a field, quoted or not: never written by the program (column)
};

// LogError.column: a parameter's index, or one of these.
constexpr int LOG_COLUMN_NONE = -1;
constexpr int LOG_COLUMN_TIME = -2;
constexpr int LOG_COLUMN_ADDRESS = -3;

struct LogError {
    LogProblem problem;
    long long line;
    int column;                   // the parameter the problem is in, LOG_COLUMN_TIME or _ADDRESS, or _NONE
    bool resultColumn;            // in its result column rather than its value column
    int expected, found;          // FieldCount
    int systemError;              // ReadFailed
    char text[LOG_SNIPPET_SIZE];  // the field, or its start, as read (UTF-8)
};

// Where the bytes come from: a file, or memory in the tests and the fuzzer.
struct LogSource {
    void* context;
    // Up to count bytes into bytes; 0 at the end; -1 with error set when reading failed.
    int (*read)(void* context, char* bytes, int count, int& error);
};

struct LogReader {
    LogSource source;
    LogHeader header;
    std::vector<char> buffer;
    int position;
    int filled;
    bool sourceEnded;
    bool sourceFailed;
    int systemError;
    long long line;     // the line being read
    bool finished;      // no more rows
    long long cutLine;  // the line of a last row with no line end: cut short, not read (0: none)
};

enum class LogStep { Row, End, Failed };

// Reads the header. False with error set when the input is not a log of ours.
bool LogReaderStart(LogReader& reader, LogSource source, LogError& error);

// The next row: Row with row filled, End after the last (a last row cut short is left out and
// its line kept in reader.cutLine), or Failed with error set.
LogStep LogReaderNext(LogReader& reader, LogRow& row, LogError& error);

// The name of LogError.column in this header: "time", "address", or a parameter's value column.
const char* LogColumnName(const LogHeader& header, int column);
