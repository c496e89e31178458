// The watch's table as lines of characters: what a row says of its instrument, taken from the
// rules the README gives (resolutions, trend, ages, aligned columns), with no terminal.
#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <limits>
#include <string>

#include "console/code_pages.h"
#include "link/instrument_link.h"
#include "screen/table.h"

namespace {

// Clock values given to the table are in nanoseconds, so 150 * SECOND is 150 s of table time.
constexpr long long SECOND = 1000000000LL;

// Row i of the composed lines starts at i * TABLE_WIDTH_MAX in the flat cell array, and only its
// first length[i] cells are real. Each cell is re-encoded, so the test can compare it with literal
// UTF-8 text. Row 0 is the status line, row 1 the headings and row 2 the instrument's row.
std::string Utf8(const TableLines& lines, int i) {
    std::string text;
    const char16_t* cells = lines.cells.data() + static_cast<size_t>(i) * TABLE_WIDTH_MAX;
    for (int k = 0; k < lines.length[static_cast<size_t>(i)]; ++k) {
        // A single char16_t encodes to at most three UTF-8 bytes. EncodeUtf8 returns how many of
        // them it wrote.
        char bytes[3];
        text.append(bytes, static_cast<size_t>(EncodeUtf8(cells[k], bytes)));
    }
    return text;
}

// One table over one instrument at address 7, with at most three parameters. Each Take call feeds
// the same rows array, so the columns and the trend accumulate across calls.
struct Fixture {
    Table table{};
    ParameterRow rows[3];
    int count;

    explicit Fixture(std::initializer_list<std::pair<int, int>> parameters) : count(0) {
        // Each pair goes to NamedParameter in the order given, as the z and r codes the test cases
        // name.
        for (const auto& p : parameters) rows[count++] = NamedParameter(p.first, p.second);
        const int addresses[1] = {7};
        TableStart(table, addresses, 1, rows, count, "1", 10 * SECOND);
    }
    // One cycle's readings: a value each, NaN for a failed reading (code 256).
    void Take(std::initializer_list<double> values, long long now = 0) {
        Taken taken[3] = {};
        int i = 0;
        for (const double v : values) {
            // A positive NaN, which is what std::nan("") gives, marks a failed reading. A negative
            // NaN is instead a successful reading whose value is a quiet NaN, so a test can pass
            // NaN as real data.
            taken[i].result = std::isnan(v) && !std::signbit(v) ? RESULT_NO_REPLY : RESULT_OK;
            taken[i].hasValue = taken[i].result == RESULT_OK;
            taken[i].value = std::signbit(v) && std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v;
            ++i;
        }
        // Every Take is a whole cycle: the readings, then the cycle's end. Nine Take calls
        // therefore push nine readings into the trend.
        TableTake(table, Record{RecordKind::Readings, {}, "1", 7, rows, taken, count}, now);
        TableCycleEnd(table, 1);
    }
    std::string Row(long long now = 0, TrendGlyphs glyphs = TrendGlyphs::Blocks) {
        TableLines lines;
        // The clock's second field is -1, which the status-line test lists as "keys watched, a
        // cycle read".
        ComposeTable(table, TableClock{now, -1}, 400, 0, glyphs, lines);
        return Utf8(lines, 2);
    }
    std::string Headings() {
        TableLines lines;
        ComposeTable(table, TableClock{0, -1}, 400, 0, TrendGlyphs::Blocks, lines);
        return Utf8(lines, 1);
    }
};

// The characters of text before byte `bytes`: the screen column there.
size_t Characters(const std::string& text, size_t bytes) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and start no character. For example, "с" is
    // two bytes but counts as one column.
    for (size_t i = 0; i < bytes && i < text.size(); ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return n;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(Table, ValuesAtTheResolutionALabReadsThem) {
    struct Case { int z, r; double value; const char* shown; };
    const Case cases[] = {
        {0x10, 0x10, static_cast<double>(123.456f), " 123.5 "},    // EMF: 0.1 mV
        {0x10, 0x30, static_cast<double>(7.31234f), " 7.312 "},    // pX/pH: 0.001
        {0xA0, 0x20, static_cast<double>(25.04f), " 25.0 "},       // temperature: 0.1 °C
        {0x20, 0x01, static_cast<double>(0.05f), " 0.05 "},        // any other: its shortest text
        {0x10, 0x10, static_cast<double>(1.5e20f), " 1.5e+20 "},   // too large for 0.1 mV
        {0x10, 0x30, std::numeric_limits<double>::infinity(), " inf "},
        // The logs' text rounded half away from zero, not the float's binary value.
        {0x10, 0x10, static_cast<double>(123.45f), " 123.5 "},
        {0xA0, 0x20, static_cast<double>(25.05f), " 25.1 "},
        {0x10, 0x30, static_cast<double>(7.2395983f), " 7.240 "},
        {0x10, 0x10, static_cast<double>(-123.45f), " -123.5 "},
        {0x10, 0x10, static_cast<double>(99.95f), " 100.0 "},
        // Every digit shown zero: no sign.
        {0x10, 0x10, static_cast<double>(-0.04f), " 0.0 "},
        {0x10, 0x30, static_cast<double>(-0.0004f), " 0.000 "},
        {0x10, 0x30, static_cast<double>(-1e-7f), " 0.000 "},
    };
    for (const Case& c : cases) {
        Fixture f({{c.z, c.r}});
        f.Take({c.value});
        // A space is appended so that a value ending the row still matches the trailing space in
        // the expected text.
        EXPECT_TRUE(Has(f.Row() + " ", c.shown)) << c.shown << " in " << f.Row();
        // Values such as -0.04 round to all zeros. This checks that no minus sign survives
        // anywhere in the row.
        if (c.value > -0.05 && c.value < 0) {
            EXPECT_FALSE(Has(f.Row(), "-0.")) << "no sign on zeros: " << f.Row();
        }
    }
}

TEST(Table, TheTrendShowsTheLastEightReadingsScaledToThemselves) {
    struct Case { const char* what; std::vector<double> values; TrendGlyphs glyphs; const char* trend; };
    const double failed = std::nan("");
    const Case cases[] = {
        {"rising", {1, 2, 3, 4, 5, 6, 7, 8}, TrendGlyphs::Blocks, "▁▂▃▄▅▆▇█"},
        {"the oldest of nine gone", {100, 1, 2, 3, 4, 5, 6, 7, 8}, TrendGlyphs::Blocks, "▁▂▃▄▅▆▇█"},
        {"a failed reading is a gap", {1, 2, failed, 8}, TrendGlyphs::Blocks, "    ▁▂ █"},
        {"flat: the middle", {5, 5, 5}, TrendGlyphs::Blocks, "     ▄▄▄"},
        {"ASCII", {1, 2, 3, 4, 5, 6, 7, 8}, TrendGlyphs::Ascii, "_.-:=+*#"},
    };
    for (const Case& c : cases) {
        Fixture f({{0x20, 0x01}});
        for (const double v : c.values) f.Take({v});
        // The spaces on both sides pin the whole eight-cell trend column. Fewer than eight
        // readings are padded on the left, so {5, 5, 5} gives five spaces and then three middle
        // blocks.
        EXPECT_TRUE(Has(f.Row(0, c.glyphs), std::string(" ") + c.trend + " ")) << c.what << ": " << f.Row(0, c.glyphs);
    }
}

TEST(Table, TheAgeOfTheLastGoodReadingInTheUnitThatReadsBest) {
    struct Case { long long ago; const char* shown; };
    const Case cases[] = {{0, " 0 с "}, {59 * SECOND + SECOND / 2, " 59 с "}, {119 * SECOND, " 119 с "},
                          {150 * SECOND, " 2 мин "}, {3 * 3600 * SECOND, " 3 ч "}, {3 * 86400 * SECOND, " 3 сут "}};
    for (const Case& c : cases) {
        Fixture f({{0x20, 0x01}});
        // The good reading comes at 1000 s and the failure at 1001 s. The age is still counted
        // from 1000 s, so 150 s later it shows " 2 мин " and 59.5 s later it shows " 59 с ".
        f.Take({1.0}, 1000 * SECOND);
        f.Take({std::nan("")}, 1001 * SECOND);  // a failure does not make the reading younger
        EXPECT_TRUE(Has(f.Row(1000 * SECOND + c.ago), c.shown)) << c.shown << " in " << f.Row(1000 * SECOND + c.ago);
    }
    Fixture never({{0x20, 0x01}});
    never.Take({std::nan("")});
    const std::string row = never.Row();
    // The expected row begins at byte 0 with the address 7, then "-" for the missing age, then a
    // count of 1.
    EXPECT_EQ(0u, row.find("    7         -     1 ")) << "no good reading yet; one failure: " << row;
    EXPECT_TRUE(Has(row, "Ошибка 256 - нет связи")) << row;
}

TEST(Table, ColumnsOnlyWidenSoRowsStayAligned) {
    Fixture f({{0x20, 0x01}});
    f.Take({1.0});
    const std::string narrow = f.Headings();
    // This float's shortest text is far wider than "1", so it widens the value column. The next
    // Take then checks that the width is kept.
    f.Take({static_cast<double>(-1.2345678e-20f)});
    const std::string wide = f.Headings();
    f.Take({1.0});
    EXPECT_GT(wide.size(), narrow.size()) << "a wider value widens its column";
    EXPECT_EQ(wide, f.Headings()) << "and it stays wide";
    // The value right-aligned under its heading, at the column the wide value made.
    const std::string row = f.Row();
    const std::string heading = f.rows[0].label;  // ASCII: "Z=20h,R=1h"
    // The row holds multibyte glyphs, so byte offsets differ from screen columns. The value's last
    // character, one byte after the space in " 1 ", must sit in the same column as the heading's
    // last character.
    EXPECT_EQ(Characters(wide, wide.find(heading) + heading.size()), Characters(row, row.find(" 1 ") + 2)) << wide << "\n" << row;
    EXPECT_TRUE(Has(f.Row(), " -1.2345678e-20 ")) << "the range keeps it: " << f.Row();
}

TEST(Table, TheStatusLineSaysWhatHoldsNow) {
    const auto status = [](Fixture& f, long long nextCycle, int rows) {
        TableLines lines;
        ComposeTable(f.table, TableClock{0, nextCycle}, 400, rows, TrendGlyphs::Blocks, lines);
        return Utf8(lines, 0);
    };
    struct Case { const char* what; bool keysWatched; long long nextCycle; bool saysQuit; };
    const Case cases[] = {
        {"keys watched, a cycle read", true, -1, true},
        {"keys watched, waiting", true, 5 * SECOND, true},
        {"no key watched (not a terminal, or it went away)", false, -1, false},
        {"the last table, left after the end", true, -2, false},
    };
    for (const Case& c : cases) {
        Fixture f({{0x20, 0x01}});
        // This is set before the reading, so the status composed after it reflects the watched
        // keys.
        f.table.keysWatched = c.keysWatched;
        f.Take({1.0});
        EXPECT_EQ(c.saysQuit, Has(status(f, c.nextCycle, 0), "любая клавиша — выход")) << c.what << ": " << status(f, c.nextCycle, 0);
    }
    Fixture f({{0x20, 0x01}});
    f.Take({1.0});
    EXPECT_FALSE(Has(status(f, -1, 2), "приборы")) << "no row fits: no range to say: " << status(f, -1, 2);
    // The live page's address, said once before the table took the screen, stays in view.
    EXPECT_FALSE(Has(status(f, -1, 0), "страница")) << status(f, -1, 0);
    // snprintf bounded by the page field's size truncates rather than overruns if the address is
    // too long.
    std::snprintf(f.table.page, sizeof f.table.page, "%s", "http://[::1]:8080/");
    EXPECT_TRUE(Has(status(f, -1, 0), "страница http://[::1]:8080/")) << status(f, -1, 0);
}
