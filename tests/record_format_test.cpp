// The lines other programs take, written from the formats' rules: JSON Lines (RFC 8259) and
// InfluxDB line protocol, one line a record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "log/json_lines.h"
#include "log/line_protocol.h"

namespace {

float FromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

Taken Value(float value) {
    Taken t{};
    t.hasValue = true;
    t.value = value;
    return t;
}

Taken Text(const char* cp866) {
    Taken t{};
    t.hasText = true;
    std::snprintf(t.text, sizeof t.text, "%s", cp866);
    return t;
}

Taken Failed(int result) {
    Taken t{};
    t.result = result;
    return t;
}

ParameterRow Row(const char* column) {
    ParameterRow row{};
    std::snprintf(row.column, sizeof row.column, "%s", column);
    return row;
}

const LocalTime kMoscow{2026, 12, 12, 14, 35, 55, 123, 180};  // 2026-12-12T11:35:55.123Z: 1797075355123 ms
const ParameterRow kDefaults[3] = {Row("emf"), Row("px"), Row("temperature")};

// One instrument's record of the three default parameters.
std::string Json(const Taken (&taken)[3], const char* port = "/dev/ttyUSB0", const LocalTime& time = kMoscow) {
    std::string line;
    AppendJsonRecord(line, Record{RecordKind::Readings, time, port, 12, kDefaults, taken, 3});
    return line;
}

std::string Influx(const Taken (&taken)[3], const char* port = "/dev/ttyUSB0", const LocalTime& time = kMoscow) {
    std::string line;
    AppendLineProtocol(line, Record{RecordKind::Readings, time, port, 12, kDefaults, taken, 3});
    return line;
}

TEST(JsonLines, TheCsvFieldsAsOneObjectALine) {
    const Taken taken[3] = {Value(123.45f), Failed(256), Value(25.0f)};
    EXPECT_EQ("{\"time\":\"2026-12-12T14:35:55.123+03:00\",\"address\":12,\"port\":\"/dev/ttyUSB0\","
              "\"emf\":123.45,\"emf_result\":0,\"px\":null,\"px_result\":256,"
              "\"temperature\":25,\"temperature_result\":0}\n",
              Json(taken));
    const Taken other[3] = {Failed(4), Failed(259), Failed(258)};
    EXPECT_EQ("{\"time\":\"2027-01-02T03:04:05.006-05:30\",\"address\":12,\"port\":\"7\","
              "\"emf\":null,\"emf_result\":4,\"px\":null,\"px_result\":259,\"temperature\":null,\"temperature_result\":258}\n",
              Json(other, "7", LocalTime{2027, 1, 2, 3, 4, 5, 6, -330}));
}

// Numbers are the shortest text that reads back as the same single-precision value, in JSON's
// own grammar; what JSON has no number for is a string a parser of any strictness takes.
TEST(JsonLines, ValuesAsJsonHasThem) {
    struct Case {
        float value;
        const char* written;
    };
    const Case cases[] = {
        {7.3f, "7.3"},           {0.05f, "0.05"},           {1.5e20f, "1.5e+20"},      {FromBits(1), "1e-45"},
        {-3.5f, "-3.5"},         {-0.0f, "-0"},             {0.000001f, "1e-06"},      {kNaN, "\"NaN\""},
        {kInfinity, "\"Infinity\""}, {-kInfinity, "\"-Infinity\""},
    };
    for (const Case& c : cases) {
        const Taken taken[3] = {Value(c.value), Value(1.0f), Value(2.0f)};
        const std::string line = Json(taken);
        EXPECT_NE(std::string::npos, line.find(std::string("\"emf\":") + c.written + ",\"emf_result\":0,")) << line;
    }
}

// Texts: code page 866 decoded, '"' and '\' escaped, every control character as \u00XX.
TEST(JsonLines, TextsAndThePortAsJsonStrings) {
    const Taken taken[3] = {Text("\x92\x90\x88 \"7\" \\ \x01\x1f\t\n\r\x7f"), Value(1.0f), Value(2.0f)};
    EXPECT_NE(std::string::npos,
              Json(taken).find("\"emf\":\"\xD0\xA2\xD0\xA0\xD0\x98 \\\"7\\\" \\\\ "
                               "\\u0001\\u001f\\u0009\\u000a\\u000d\x7f\",\"emf_result\":0,"))
        << Json(taken);

    struct Case {
        const char* port;
        const char* written;
    };
    const Case ports[] = {
        {"/tmp/port a,b=c", "\"/tmp/port a,b=c\""},
        {"/dev/a\"b\\c", "\"/dev/a\\\"b\\\\c\""},
        {"/dev/\xD0\x9F\xD0\xBE\xD1\x80\xD1\x82", "\"/dev/\xD0\x9F\xD0\xBE\xD1\x80\xD1\x82\""},  // "Порт"
        {"/dev/\xFF\xD0", "\"/dev/\xEF\xBF\xBD\xEF\xBF\xBD\""},  // not UTF-8: U+FFFD for each byte
    };
    const Taken plain[3] = {Value(1.0f), Value(2.0f), Value(3.0f)};
    for (const Case& c : ports)
        EXPECT_NE(std::string::npos, Json(plain, c.port).find(std::string(",\"port\":") + c.written + ",")) << c.port;
}

TEST(JsonLines, AnInstrumentAScanFound) {
    const Taken named[1] = {Text("pH-150")};
    std::string line;
    AppendJsonRecord(line, Record{RecordKind::Found, kMoscow, "/dev/ttyUSB0", 3, nullptr, named, 1});
    EXPECT_EQ("{\"time\":\"2026-12-12T14:35:55.123+03:00\",\"address\":3,\"port\":\"/dev/ttyUSB0\","
              "\"name\":\"pH-150\",\"result\":0}\n",
              line);
    const Taken refused[1] = {Failed(2)};
    line.clear();
    AppendJsonRecord(line, Record{RecordKind::Found, kMoscow, "1", 200, nullptr, refused, 1});
    EXPECT_EQ("{\"time\":\"2026-12-12T14:35:55.123+03:00\",\"address\":200,\"port\":\"1\",\"name\":null,\"result\":2}\n",
              line);
}

TEST(LineProtocol, MeasurementTagsFieldsAndTheTimeInNanoseconds) {
    const Taken taken[3] = {Value(123.45f), Failed(256), Value(25.0f)};
    EXPECT_EQ("trivelon,address=12,port=/dev/ttyUSB0 emf=123.45,emf_result=0i,px_result=256i,temperature=25,"
              "temperature_result=0i 1797075355123000000\n",
              Influx(taken));
    // Every value failed: the result fields alone; an offset west of UTC; a time before 1970.
    const Taken failed[3] = {Failed(256), Failed(4), Failed(259)};
    EXPECT_EQ("trivelon,address=12,port=7 emf_result=256i,px_result=4i,temperature_result=259i 1798878845006000000\n",
              Influx(failed, "7", LocalTime{2027, 1, 2, 3, 4, 5, 6, -330}));
    EXPECT_EQ("trivelon,address=12,port=7 emf_result=256i,px_result=4i,temperature_result=259i 0\n",
              Influx(failed, "7", LocalTime{1970, 1, 1, 3, 0, 0, 0, 180}));
    EXPECT_EQ("trivelon,address=12,port=7 emf_result=256i,px_result=4i,temperature_result=259i -1000000\n",
              Influx(failed, "7", LocalTime{1969, 12, 31, 23, 59, 59, 999, 0}));
}

TEST(LineProtocol, EscapedAsTheProtocolSays) {
    const Taken plain[3] = {Value(1.5e20f), Value(-0.0f), Value(FromBits(1))};
    EXPECT_EQ("trivelon,address=12,port=/tmp/port\\ a\\,b\\=c emf=1.5e+20,emf_result=0i,px=-0,px_result=0i,"
              "temperature=1e-45,temperature_result=0i 1797075355123000000\n",
              Influx(plain, "/tmp/port a,b=c"));
    // A text: '"' and '\' escaped, a control character (no line end may stand in a value) a space.
    const Taken text[3] = {Text("\x92\x90\x88 \"7\" \\ a\nb\r\tc"), Failed(3), Value(1.0f)};
    EXPECT_EQ("trivelon,address=12,port=1 emf=\"\xD0\xA2\xD0\xA0\xD0\x98 \\\"7\\\" \\\\ a b  c\",emf_result=0i,"
              "px_result=3i,temperature=1,temperature_result=0i 1797075355123000000\n",
              Influx(text, "1"));
    // What a tag cannot hold (the command line refuses such a port) still leaves a line that parses.
    EXPECT_EQ(0u, Influx(plain, "/dev/a\\ b\nc").find("trivelon,address=12,port=/dev/a\xEF\xBF\xBD\\ b\xEF\xBF\xBD" "c emf="));
}

// The protocol's floats hold no NaN or infinity: the fact is kept in a string field of its own.
TEST(LineProtocol, ValuesThatAreNotFiniteNumbers) {
    const Taken taken[3] = {Value(kNaN), Value(kInfinity), Value(-kInfinity)};
    EXPECT_EQ("trivelon,address=12,port=1 emf_nonfinite=\"NaN\",emf_result=0i,px_nonfinite=\"Infinity\",px_result=0i,"
              "temperature_nonfinite=\"-Infinity\",temperature_result=0i 1797075355123000000\n",
              Influx(taken, "1"));
}

TEST(LineProtocol, AScanHasNoLineAndATagNoBackslashOrControlCharacter) {
    const Taken named[1] = {Text("pH-150")};
    std::string line;
    AppendLineProtocol(line, Record{RecordKind::Found, kMoscow, "1", 3, nullptr, named, 1});
    EXPECT_EQ("", line);

    struct Case {
        const char* port;
        bool tag;
    };
    const Case cases[] = {
        {"7", true},          {"/dev/ttyUSB0", true},  {"/tmp/port a,b=c", true}, {"tcp://[::1]:4001", true},
        {"/dev/\xD0\x9F", true}, {"/dev/a\\b", false}, {"/dev/a\nb", false},      {"/dev/a\tb", false},
        {"/dev/a\x7f", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.tag, LineProtocolCanTag(c.port)) << c.port;
}

}  // namespace
