// The log reader: both dialects, quoting, the byte order mark, rows of several instruments
// with failed readings, and every problem told with its line. Each input is read twice, a
// byte at a time and in one piece, so a field cut by the reader's buffer reads the same.
#include "log/log_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "log/log_time.h"
#include "log/csv.h"

namespace {

// An in-memory byte source for the reader: it hands out at most `chunk` bytes per call from
// position `at`, so a test can choose how the input is split across reads.
struct Memory {
    std::string bytes;
    size_t at = 0;
    int chunk = 1;
    long failAfter = -1;  // a read failure once this many bytes have been given
};

// Matches the reader's source callback: fills `out` with up to `count` bytes and returns their
// number, 0 once the bytes run out, or -1 with `error` set to 5 once `failFter`-style failure is
// due.
int ReadMemory(void* context, char* out, int count, int& error) {
    Memory& m = *static_cast<Memory*>(context);
    // The failure comes on the first call that starts at or past `failAfter`, after every byte
    // before that point has been given.
    if (m.failAfter >= 0 && static_cast<long>(m.at) >= m.failAfter) {
        error = 5;
        return -1;
    }
    // The smallest of what the reader asks for, the chunk size and what is left; with chunk 1
    // every call gives a single byte, so each field and line end is split across reads.
    size_t n = std::min({static_cast<size_t>(count), static_cast<size_t>(m.chunk), m.bytes.size() - m.at});
    // Caps the read at the failure point, so exactly `failAfter` bytes are delivered before the
    // -1; with chunk 7 and a point 500 bytes in, the last good read stops short of 7.
    if (m.failAfter >= 0) n = std::min(n, static_cast<size_t>(m.failAfter) - m.at);
    std::memcpy(out, m.bytes.data() + m.at, n);
    m.at += n;
    return static_cast<int>(n);
}

// What one pass over an input produced: the header, every row before the end or the failure, the
// error filled in on failure, and the line of a last row cut short.
struct Read {
    bool started = false;
    bool failed = false;
    LogHeader header{};
    std::vector<LogRow> rows;
    LogError error{};
    long cutLine = 0;
};

// Starts the reader, then calls LogReaderNext until it returns anything but a row; a Failed step
// marks the read failed, and any other non-row step ends it as a clean finish.
Read ReadAll(const std::string& bytes, int chunk, long failAfter = -1) {
    // A single reader serves every call, so each pass begins with LogReaderStart and reads the
    // header only from what that call returns.
    static LogReader reader;
    Memory memory{bytes, 0, chunk, failAfter};
    Read read;
    read.started = LogReaderStart(reader, LogSource{&memory, ReadMemory}, read.error);
    read.failed = !read.started;
    if (!read.started) return read;
    read.header = reader.header;
    // One row record is filled by each step and copied into the vector, so the rows kept do not
    // depend on the reader's later steps.
    LogRow row{};
    for (;;) {
        const LogStep step = LogReaderNext(reader, row, read.error);
        if (step == LogStep::Failed) read.failed = true;
        if (step != LogStep::Row) break;
        read.rows.push_back(row);
    }
    // Taken after the loop ends, since a cut last row is known only once the input has run out.
    read.cutLine = reader.cutLine;
    return read;
}

// The same outcome a byte at a time and in one read.
Read ReadBothWays(const std::string& bytes) {
    // A chunk of 1 MiB is larger than any input here, so the fast pass gets each input in a single
    // read while the slow pass gets it byte by byte.
    const Read slow = ReadAll(bytes, 1);
    const Read fast = ReadAll(bytes, 1 << 20);
    EXPECT_EQ(slow.failed, fast.failed);
    EXPECT_EQ(slow.rows.size(), fast.rows.size());
    EXPECT_EQ(slow.cutLine, fast.cutLine);
    // The error's line and problem are compared only when both passes failed; a mismatch in
    // `failed` alone is already reported above.
    if (slow.failed && fast.failed) {
        EXPECT_EQ(slow.error.line, fast.error.line);
        EXPECT_EQ(static_cast<int>(slow.error.problem), static_cast<int>(fast.error.problem));
    }
    // Either result would do once they agree; the one-read pass is returned for the test's own
    // checks.
    return fast;
}

// The writer's header of three parameters: emf, px and temperature, each a value column followed
// by its result column, 8 fields in all.
const std::string kHeader = "time,address,emf,emf_result,px,px_result,temperature,temperature_result\r\n";
const std::string kTime = "2026-12-12T14:35:55.123+03:00";
constexpr long long kTimeUtcMs = 1797075355123LL;  // 2026-12-12 11:35:55.123 UTC
// A one-byte string holding 00h, built by count because a string literal would end at that byte.
const std::string kNul(1, '\0');

TEST(LogReader, CommaDialectRowsOfSeveralInstrumentsWithFailedReadings) {
    // The row times are 10 s apart, rows of addresses 12 and 3 alternate, and failed readings
    // leave the value empty with a nonzero result.
    const std::string log = kHeader + kTime + ",12,123.45,0,7.3,0,25,0\r\n" + kTime + ",3,,256,-3.5,0,,4\r\n" +
                            "2026-12-12T14:36:05.123+03:00,12,1.5e+20,0,,259,-0,0\r\n" +
                            "2026-12-12T14:36:05.123+03:00,3,inf,0,-inf,0,nan,0\r\n";
    const Read read = ReadBothWays(log);
    ASSERT_FALSE(read.failed);
    EXPECT_EQ(LogDialect::Comma, read.header.dialect);
    EXPECT_FALSE(read.header.byteOrderMark);
    ASSERT_EQ(3, read.header.count);
    EXPECT_STREQ("emf", read.header.columns[0].name);
    EXPECT_STREQ("temperature", read.header.columns[2].name);
    EXPECT_EQ(0xA0, read.header.columns[2].z);
    EXPECT_EQ(0x20, read.header.columns[2].r);
    ASSERT_EQ(4u, read.rows.size());

    const LogRow& a = read.rows[0];
    EXPECT_EQ(2, a.line);
    EXPECT_EQ(kTimeUtcMs, a.utcMs);
    // The +03:00 offset is kept apart as 180 minutes, while utcMs is the moment in UTC.
    EXPECT_EQ(180, a.offsetMinutes);
    EXPECT_EQ(12, a.address);
    EXPECT_EQ(LogValue::Number, a.cells[0].kind);
    EXPECT_EQ(123.45, a.cells[0].value);
    EXPECT_EQ(7.3, a.cells[1].value);
    EXPECT_EQ(25, a.cells[2].value);

    const LogRow& b = read.rows[1];
    EXPECT_EQ(3, b.line);
    EXPECT_EQ(3, b.address);
    // An empty value beside result 256 reads as no value, not as a number 0.
    EXPECT_EQ(LogValue::None, b.cells[0].kind);
    EXPECT_EQ(256, b.cells[0].result);
    EXPECT_EQ(-3.5, b.cells[1].value);
    EXPECT_EQ(4, b.cells[2].result);

    const LogRow& c = read.rows[2];
    // The third row's stamp is 14:36:05.123 at the same offset, 10 s after kTime, so 10000 ms
    // later.
    EXPECT_EQ(kTimeUtcMs + 10000, c.utcMs);
    EXPECT_EQ(1.5e20, c.cells[0].value);
    EXPECT_EQ(259, c.cells[1].result);
    // "-0" has to keep its sign: it compares equal to 0, so the sign bit is checked apart.
    EXPECT_TRUE(c.cells[2].value == 0 && std::signbit(c.cells[2].value));

    const LogRow& d = read.rows[3];
    EXPECT_TRUE(std::isinf(d.cells[0].value) && d.cells[0].value > 0);
    EXPECT_TRUE(std::isinf(d.cells[1].value) && d.cells[1].value < 0);
    EXPECT_TRUE(std::isnan(d.cells[2].value));
    // Every row ends with CRLF, so no line is reported as cut.
    EXPECT_EQ(0, read.cutLine);
}

TEST(LogReader, SemicolonDialectWithByteOrderMarkAndDecimalComma) {
    // EF BB BF is the UTF-8 byte order mark; this dialect separates fields with semicolons and
    // writes the decimal separator as a comma.
    const std::string log = "\xEF\xBB\xBFtime;address;emf;emf_result;z10r30;z10r30_result\r\n" + kTime +
                            ";7;123,45;0;7,3;0\r\n" + kTime + ";8;1,5e+20;0;;258\r\n" + kTime + ";9;-3,5;0;25;0\r\n";
    const Read read = ReadBothWays(log);
    ASSERT_FALSE(read.failed);
    EXPECT_EQ(LogDialect::Semicolon, read.header.dialect);
    EXPECT_TRUE(read.header.byteOrderMark);
    ASSERT_EQ(2, read.header.count);
    // A column named zXXrYY gives its two hex numbers: z10r30 is z 10h, r 30h.
    EXPECT_EQ(0x10, read.header.columns[1].z);
    EXPECT_EQ(0x30, read.header.columns[1].r);
    ASSERT_EQ(3u, read.rows.size());
    EXPECT_EQ(123.45, read.rows[0].cells[0].value);
    EXPECT_EQ(7.3, read.rows[0].cells[1].value);
    EXPECT_EQ(1.5e20, read.rows[1].cells[0].value);
    EXPECT_EQ(258, read.rows[1].cells[1].result);
    EXPECT_EQ(-3.5, read.rows[2].cells[0].value);
}

TEST(LogReader, QuotedTextsWhateverTheyHoldAndLinesCountedThroughThem) {
    struct Case {
        const char* name;
        std::string log;
        size_t rows;
        long lastLine;
    };
    // z00r00 is a text parameter (an instrument's name), z10r10 a number.
    const std::string comma = "time,address,z00r00,z00r00_result,zA0r20,zA0r20_result\r\n";
    const std::string semicolon = "\xEF\xBB\xBFtime;address;z00r00;z00r00_result;zA0r20;zA0r20_result\r\n";
    // Each case gives the number of rows expected and the line of the last one, which counts every
    // physical line, including those inside quoted fields.
    const Case cases[] = {
        {"comma and quote inside", comma + kTime + ",1,\"pH-150, \"\"lab\"\"\",0,25,0\r\n", 1, 2},
        {"a guarded formula", comma + kTime + ",1,'=SUM(A1),0,25,0\r\n", 1, 2},
        {"a line break inside", comma + kTime + ",1,\"two\r\nlines\",0,25,0\r\n" + kTime + ",1,x,0,1,0\r\n", 2, 4},
        {"semicolon inside", semicolon + kTime + ";1;\"a;b\";0;25,5;0\r\n", 1, 2},
        {"a comma is text in the semicolon dialect", semicolon + kTime + ";1;a,b;0;1;0\r\n", 1, 2},
        {"an empty text", comma + kTime + ",1,,0,25,0\r\n", 1, 2},
        {"a quoted number", comma + kTime + ",1,x,0,\"25\",0\r\n", 1, 2},
        {"a long text", comma + kTime + ",1," + std::string(100000, 'x') + ",0,25,0\r\n", 1, 2},
        {"line feeds alone", "time,address,z00r00,z00r00_result,zA0r20,zA0r20_result\n" + kTime + ",1,a,0,2,0\n", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = ReadBothWays(c.log);
        ASSERT_FALSE(read.failed) << static_cast<int>(read.error.problem) << " at " << read.error.line;
        EXPECT_TRUE(read.header.columns[0].text);
        EXPECT_FALSE(read.header.columns[1].text);
        ASSERT_EQ(c.rows, read.rows.size());
        EXPECT_EQ(c.lastLine, read.rows.back().line);
        // In "a quoted number", "25" in quotes still reads as a number in the numeric column.
        EXPECT_EQ(LogValue::Number, read.rows.back().cells[1].kind);
    }
}

TEST(LogReader, ProblemsAreToldWithTheirLine) {
    struct Case {
        const char* name;
        std::string log;
        LogProblem problem;
        long line;
        int column;
        const char* text;  // the field quoted, when there is one
    };
    const std::string row = kTime + ",12,123.45,0,7.3,0,25,0\r\n";
    // Builds a header of 33 parameters, z10r01 to z30r01, one more than the reader accepts
    // according to the TooManyColumns case below.
    std::string many = "time,address";
    for (int i = 0; i < 33; ++i) {
        char name[8];
        // "z%02Xr01" gives 7 characters, so with its terminating NUL it fills the 8-byte buffer
        // exactly.
        std::snprintf(name, sizeof name, "z%02Xr01", 0x10 + i);
        many += std::string(",") + name + "," + name + "_result";
    }
    const Case cases[] = {
        {"an empty file", "", LogProblem::Empty, 1, -1, ""},
        {"another program's file", "Date,Value\r\n", LogProblem::NotALog, 1, -1, ""},
        {"a byte order mark alone is not ours", "\xEF\xBB\xBF", LogProblem::NotALog, 1, -1, ""},
        {"a tab-separated header", "time\taddress\r\n", LogProblem::NotALog, 1, -1, ""},
        {"an unknown column", "time,address,emf,emf_result,ph,ph_result\r\n", LogProblem::UnknownColumn, 1, -1, "ph"},
        {"a value without its result", "time,address,emf,px\r\n", LogProblem::ResultColumn, 1, -1, "emf_result"},
        {"a header of no parameter", "time,address\r\n", LogProblem::NoParameters, 1, -1, ""},
        {"33 parameters", many + "\r\n", LogProblem::TooManyColumns, 1, -1, ""},
        {"a field missing", kHeader + row + kTime + ",12,123.45,0,7.3,0,25\r\n", LogProblem::FieldCount, 3, -1, ""},
        {"a blank line", kHeader + row + "\r\n" + row, LogProblem::FieldCount, 3, -1, ""},
        {"a month 13", kHeader + row + row + "2026-13-12T14:35:55.123+03:00,12,1,0,1,0,1,0\r\n", LogProblem::Time, 4,
         -1, "2026-13-12T14:35:55.123+03:00"},
        {"29 February of a common year", kHeader + "2026-02-29T14:35:55.123+03:00,12,1,0,1,0,1,0\r\n", LogProblem::Time,
         2, -1, "2026-02-29T14:35:55.123+03:00"},
        {"a time without milliseconds", kHeader + "2026-12-12T14:35:55+03:00,12,1,0,1,0,1,0\r\n", LogProblem::Time, 2,
         -1, "2026-12-12T14:35:55+03:00"},
        {"address 256", kHeader + kTime + ",256,1,0,1,0,1,0\r\n", LogProblem::Address, 2, -1, "256"},
        {"result 260", kHeader + kTime + ",12,1,0,,260,1,0\r\n", LogProblem::Result, 2, 1, "260"},
        {"a result that is no number", kHeader + kTime + ",12,1,0,1,ok,1,0\r\n", LogProblem::Result, 2, 1, "ok"},
        {"a value that is no number", kHeader + kTime + ",12,1,0,7.3.1,0,1,0\r\n", LogProblem::Value, 2, 1, "7.3.1"},
        {"a decimal comma in the comma dialect", kHeader + kTime + ",12,\"7,3\",0,1,0,1,0\r\n", LogProblem::Value, 2, 0,
         "7,3"},
        {"a decimal point in the semicolon dialect", "time;address;emf;emf_result\r\n" + kTime + ";12;7.3;0\r\n",
         LogProblem::Value, 2, 0, "7.3"},
        {"no value for a success", kHeader + kTime + ",12,1,0,1,0,,0\r\n", LogProblem::Value, 2, 2, ""},
        {"a value beside a failure", kHeader + kTime + ",12,1,256,1,0,1,0\r\n", LogProblem::ValueWithError, 2, 0, "1"},
        {"a quote inside a field", kHeader + kTime + ",12,1\"2,0,1,0,1,0\r\n", LogProblem::QuoteInside, 2, -1, ""},
        {"text after a closing quote", kHeader + kTime + ",12,\"1\"2,0,1,0,1,0\r\n", LogProblem::AfterQuote, 2, -1, ""},
        {"a stray quote that runs to the end over rows", kHeader + kTime + ",12,1,0,1,0,1,0\r\n" + kTime +
             ",12,\"2.5,0,1,0,1,0\r\n" + kTime + ",12,1,0,1,0,1,0\r\n", LogProblem::UnclosedQuote, 3, -1, ""},
        {"a carriage return alone", kHeader + kTime + ",12,1,0,1,0,1,0\rx\r\n", LogProblem::LoneCarriageReturn, 2, -1,
         ""},
        // A byte 00h, which would end the quoted field short ("0\0" would read as a code 0).
        {"a NUL inside a quoted result", kHeader + kTime + ",12,1,0,1,\"0" + kNul + "\",1,0\r\n", LogProblem::NulByte, 2,
         1, ""},
        {"a NUL inside a quoted text", "time,address,z00r00,z00r00_result\r\n" + kTime + ",1,\"pH" + kNul + "\",0\r\n",
         LogProblem::NulByte, 2, 0, ""},
        {"NULs a crash left for a time", kHeader + row + std::string(20, '\0') + ",12,1,0,1,0,1,0\r\n",
         LogProblem::NulByte, 3, LOG_COLUMN_TIME, ""},
        {"a NUL in an address", kHeader + kTime + ",1" + kNul + ",1,0,1,0,1,0\r\n", LogProblem::NulByte, 2,
         LOG_COLUMN_ADDRESS, ""},
        {"a NUL in the header", "time,address,emf" + kNul + ",emf_result\r\n", LogProblem::NulByte, 1, -1, ""},
        {"after a text of two lines",
         "time,address,z00r00,z00r00_result\r\n" + kTime + ",1,\"a\r\nb\",0\r\n" + kTime + ",1,c,x\r\n",
         LogProblem::Result, 4, 0, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = ReadBothWays(c.log);
        ASSERT_TRUE(read.failed);
        EXPECT_EQ(static_cast<int>(c.problem), static_cast<int>(read.error.problem));
        EXPECT_EQ(c.line, read.error.line);
        // Column -1 means no single cell, as for a header or a whole row; otherwise it is the
        // parameter's index counted from 0, or LOG_COLUMN_TIME or LOG_COLUMN_ADDRESS.
        EXPECT_EQ(c.column, read.error.column);
        EXPECT_STREQ(c.text, read.error.text);
    }
}

TEST(LogReader, FieldCountsAreToldAsFoundAndExpected) {
    const Read fewer = ReadBothWays(kHeader + kTime + ",12,1,0\r\n");
    // The header has 8 fields and the row has 4: time, address, emf and emf_result.
    EXPECT_EQ(8, fewer.error.expected);
    EXPECT_EQ(4, fewer.error.found);
    const Read more = ReadBothWays(kHeader + kTime + ",12,1,0,1,0,1,0,extra,more\r\n");
    EXPECT_EQ(8, more.error.expected);
    EXPECT_EQ(10, more.error.found);
}

TEST(LogReader, ALongFieldIsQuotedByItsStartInWholeCharacters) {
    // 31 ASCII bytes, "7" and 30 dots, then 20 letters of two UTF-8 bytes each, 71 bytes in all
    // and too long to quote whole.
    const std::string value = "7" + std::string(30, '.') +
                              "\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF"
                              "\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF";
    const Read read = ReadBothWays(kHeader + kTime + ",12," + value + ",0,1,0,1,0\r\n");
    ASSERT_TRUE(read.failed);
    const std::string text = read.error.text;
    EXPECT_LT(text.size(), static_cast<size_t>(LOG_SNIPPET_SIZE));
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ("...", text.substr(text.size() - 3));
    // The quote begins with the field's own first 31 bytes, and the count of bytes left before
    // "..." must be even.
    EXPECT_EQ(0, text.compare(0, 31, value, 0, 31));
    // No character cut in two: what precedes "..." is whole two-byte letters.
    EXPECT_EQ(0u, (text.size() - 3 - 31) % 2);
}

TEST(LogReader, ALastRowWithoutItsLineEndIsCutShortAndLeftOut) {
    const std::string whole = kHeader + kTime + ",12,1,0,1,0,1,0\r\n";
    const struct {
        const char* name;
        std::string log;
    } cases[] = {
        {"cut in a field", whole + kTime + ",12,1,0,1,0,2"},
        {"cut between CR and LF", whole + kTime + ",12,1,0,1,0,1,0\r"},
        {"cut in the time", whole + "2026-12-12T14:3"},
        {"cut inside quotes", whole + kTime + ",12,\"abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = ReadBothWays(c.log);
        EXPECT_FALSE(read.failed);
        EXPECT_EQ(1u, read.rows.size());
        EXPECT_EQ(3, read.cutLine);
    }
}

TEST(LogReader, AHeaderAloneIsALogWithNoRows) {
    // A header without its final CRLF still reads as a log with no rows, and no cut line is
    // reported.
    for (const std::string& log : {kHeader, kHeader.substr(0, kHeader.size() - 2)}) {
        const Read read = ReadBothWays(log);
        EXPECT_FALSE(read.failed);
        EXPECT_TRUE(read.rows.empty());
        EXPECT_EQ(0, read.cutLine);
    }
}

TEST(LogReader, AReadFailureIsToldWithTheSystemsError) {
    std::string log = kHeader;
    for (int i = 0; i < 100; ++i) log += kTime + ",12,1,0,1,0,1,0\r\n";
    // Read 7 bytes at a time, failing 500 bytes past the header, so the failure falls inside the
    // rows and not at a line end.
    const Read read = ReadAll(log, 7, static_cast<long>(kHeader.size()) + 500);
    ASSERT_TRUE(read.failed);
    EXPECT_EQ(static_cast<int>(LogProblem::ReadFailed), static_cast<int>(read.error.problem));
    // The error number set by the source callback is passed on unchanged.
    EXPECT_EQ(5, read.error.systemError);
    EXPECT_EQ(2 + 500 / 46, read.error.line);  // the rows are 46 bytes long
}

TEST(LogTime, MomentsFromTheCalendarAndBack) {
    struct Case {
        const char* text;
        long long utcMs;
        int offset;
    };
    const Case cases[] = {
        {"2026-12-12T14:35:55.123+03:00", kTimeUtcMs, 180},  {"2026-12-12T11:35:55.123+00:00", kTimeUtcMs, 0},
        {"2026-12-12T06:05:55.123-05:30", kTimeUtcMs, -330}, {"2024-02-29T00:00:00.000+00:00", 1709164800000LL, 0},
        {"1969-12-31T23:59:59.000+00:00", -1000, 0},
    };
    for (const Case& c : cases) {
        long long utc = 0;
        int offset = 0;
        // 29 is the length of a full stamp with milliseconds and offset; the offset comes back in
        // minutes, -330 for -05:30.
        ASSERT_TRUE(ParseLogTime(c.text, 29, utc, offset)) << c.text;
        EXPECT_EQ(c.utcMs, utc) << c.text;
        EXPECT_EQ(c.offset, offset) << c.text;
        // Adding the offset back to UTC gives the local wall time written in the stamp, which is
        // then taken apart into calendar fields.
        const CivilTime t = CivilFromMs(utc + offset * MS_PER_MINUTE);
        char back[40];
        std::snprintf(back, sizeof back, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second, t.millisecond);
        // The first 23 characters are the date and time down to milliseconds, without the offset.
        EXPECT_EQ(std::string(c.text, 23), back);
    }
}

TEST(LogNumber, TheWritersNumbersAndNothingElse) {
    struct Good {
        const char* text;
        char decimal;
        double value;
    };
    const Good good[] = {
        {"7.3", '.', 7.3},
        {"7,3", ',', 7.3},
        {"-3.5", '.', -3.5},
        {"1.5e+20", '.', 1.5e20},
        {"1,5e+20", ',', 1.5e20},
        {"1e-45", '.', 1e-45},
        {"0.00001", '.', 0.00001},
        {"16777216", '.', 16777216},
        {"100000000000000", '.', 1e14},
        {"3.4028235e+38", '.', 3.4028235e38},
        {"0.05", '.', 0.05},
        {"12345678901234567890123", '.', 12345678901234567890123.0},
        {"0", '.', 0},
    };
    for (const Good& g : good) {
        double v = 0;
        // The decimal separator is passed in, '.' for the comma dialect and ',' for the semicolon
        // one.
        ASSERT_TRUE(ParseLogNumber(g.text, static_cast<int>(std::strlen(g.text)), g.decimal, v)) << g.text;
        EXPECT_EQ(g.value, v) << g.text;
    }
    // Rejected: bare signs or exponents, a leading '+', a separator with no digit on one side,
    // spaces, words for infinity or NaN, hex, trailing characters, and a separator other than the
    // one passed in.
    const char* const bad[] = {"",   "-",   ".5",   "5.",  "1e",  "1e+",  "+5",   "7.3x",
                               " 7", "Inf", "-nan", "NaN", "1,5", "0x10", "1e5.5"};
    for (const char* b : bad) {
        double v = 0;
        EXPECT_FALSE(ParseLogNumber(b, static_cast<int>(std::strlen(b)), '.', v)) << b;
    }
}

// Whatever single-precision value the log writes reads back as the same value.
TEST(LogNumber, EveryWrittenFloatReadsBackExactly) {
    // A fixed seed, so each run tries the same 40000 bit patterns.
    std::mt19937 random(20261212);
    for (int i = 0; i < 40000; ++i) {
        const std::uint32_t bits = static_cast<std::uint32_t>(random());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // Infinities and NaNs are skipped; the shortest form is checked for finite values only.
        if (!std::isfinite(f)) continue;
        char text[SHORTEST_FLOAT_SIZE];
        FormatShortestFloat(f, text);
        double v = 0;
        ASSERT_TRUE(ParseLogNumber(text, static_cast<int>(std::strlen(text)), '.', v)) << text;
        // The text, parsed as a double and narrowed to float, must give back the exact value that
        // was written.
        ASSERT_EQ(f, static_cast<float>(v)) << text;
    }
}

}  // namespace
