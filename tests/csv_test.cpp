// The CSV log's texts: the shortest float, the ISO 8601 time, RFC 4180 quoting.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "log/csv.h"

namespace {

// Returns whatever FormatShortestFloat writes into a buffer of SHORTEST_FLOAT_SIZE chars, read as
// a NUL-terminated text.
std::string Shortest(float value) {
    char text[SHORTEST_FLOAT_SIZE];
    FormatShortestFloat(value, text);
    return text;
}

// Builds a float from its 32-bit pattern with memcpy, so subnormals and NaNs with a payload, such
// as 0xFFC00001, can be tested where no literal can spell them.
float FromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(ShortestFloat, TheFewestDigitsThatReadBack) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {7.3f, "7.3"},
        {123.45f, "123.45"},
        {25.0f, "25"},
        {0.05f, "0.05"},
        {-3.5f, "-3.5"},
        {0.1f, "0.1"},
        {1.0f / 3, "0.33333334"},
        {16777216.0f, "16777216"},
        {100.0f, "100"},
        {1e14f, "100000000000000"},
        {1e15f, "1e+15"},
        {1.5e20f, "1.5e+20"},
        {0.00001f, "0.00001"},
        {0.000001f, "1e-06"},
        {FLT_MAX, "3.4028235e+38"},
        {FromBits(1), "1e-45"},  // the smallest subnormal
        {0.0f, "0"},
        {-0.0f, "-0"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {FromBits(0xFFC00001), "nan"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, Shortest(c.value)) << c.text;
}

// Steps by 0x00031A2F through the patterns below 0x7F800000, the infinity pattern, so only finite
// values are tried; the sign bit is then added to each.
TEST(ShortestFloat, EveryValueReadsBackExactlyAndNoShorterTextWould) {
    // A spread of bit patterns over every exponent, both signs.
    for (std::uint32_t bits = 0x00000001; bits < 0x7F800000; bits += 0x00031A2F) {
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            const float value = FromBits(bits | sign);
            const std::string text = Shortest(value);
            const float back = std::strtof(text.c_str(), nullptr);
            // Compares bytes rather than values, so a text that reads back as 0 for -0 fails.
            ASSERT_EQ(0, std::memcmp(&back, &value, sizeof value)) << text;
            // Its significant digits: from the first non-zero digit to the last.
            std::string digits;
            // Only digits before any 'e' count, so exponent digits never add to the count.
            for (const char c : text.substr(0, text.find('e')))
                if (c >= '0' && c <= '9') digits += c;
            // Zeros at either end are dropped: "0.05" keeps "5" and "100" keeps "1".
            digits.erase(0, digits.find_first_not_of('0'));
            digits.erase(digits.find_last_not_of('0') + 1);
            const std::size_t significant = digits.size();
            char shorter[64];
            // With one significant digit there is no shorter text to try.
            if (significant > 1) {
                // A precision of significant-2 after the point leaves one digit fewer:
                // "0.33333334" has 8 digits, so "%.6e" prints 7, and that text must read back as
                // another float.
                std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(significant) - 2,
                              static_cast<double>(value));
                EXPECT_NE(value, std::strtof(shorter, nullptr)) << text << " could be " << shorter;
            }
        }
    }
}

TEST(IsoTime, MillisecondsAndTheOffsetFromUtc) {
    // The offset is in minutes: 180 gives +03:00 and -330 gives -05:30; milliseconds are padded to
    // three digits, so 6 gives .006.
    EXPECT_EQ("2026-12-12T14:35:55.123+03:00", FormatIsoTime({2026, 12, 12, 14, 35, 55, 123, 180}));
    EXPECT_EQ("2027-01-02T03:04:05.006-05:30", FormatIsoTime({2027, 1, 2, 3, 4, 5, 6, -330}));
    EXPECT_EQ("2026-06-30T23:59:59.999+00:00", FormatIsoTime({2026, 6, 30, 23, 59, 59, 999, 0}));
}

TEST(CsvField, QuotedOnlyWhenItMustBe) {
    struct Case {
        const char* field;
        const char* written;
    };
    const Case cases[] = {
        {"7.3", "7.3"},
        {"", ""},
        {"pH-150", "pH-150"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"line\nfeed", "\"line\nfeed\""},
    };
    for (const Case& c : cases) {
        std::string row;
        AppendCsvField(row, c.field);
        EXPECT_EQ(c.written, row) << c.field;
    }
    // Each field after the first is preceded by a comma, so the empty field leaves two commas side
    // by side.
    std::string row;
    AppendCsvField(row, "a");
    AppendCsvField(row, "");
    AppendCsvField(row, "b,c");
    EXPECT_EQ("a,,\"b,c\"", row);
}

TEST(CsvField, InstrumentTextInUtf8) {
    EXPECT_EQ("\xD0\xA2\xD0\xA0\xD0\x98-1", Cp866ToUtf8("\x92\x90\x88-1"));  // "ТРИ-1"
    EXPECT_EQ("pH", Cp866ToUtf8("pH"));
}

}  // namespace
