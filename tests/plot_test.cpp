// The reduction of a log to pixel columns, and the axes. Expected columns, breaks and
// figures are worked out from the rules: column = (t - first) * 1000 / (last - first).
#include "plot/plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "log/log_time.h"
#include "plot/plot_layout.h"

namespace {

constexpr long long kStart = 1797075355123LL;  // 2026-12-12T14:35:55.123+03:00
// Used as a reading with result 0, so RowOf stores it as a Number whose value is not a number.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Builds a header with one column per (Z, R) pair, in the given order, since count grows by one
// per pair. A column counts as text when Z is below 0x10 and R is 0.
LogHeader Header(std::vector<std::pair<int, int>> parameters) {
    LogHeader h{};
    for (const auto& p : parameters) {
        LogColumn& c = h.columns[h.count++];
        // The pair {0x10, 0x10} gives the name z10r10.
        std::snprintf(c.name, sizeof c.name, "z%02Xr%02X", p.first, p.second);
        c.z = p.first;
        c.r = p.second;
        c.text = p.first < 0x10 && p.second == 0;
    }
    return h;
}

// One row of the log for one instrument with a single parameter. A nonzero result means the
// reading failed.
struct Reading {
    long long ms;
    int address;
    double value;  // one parameter
    int result;
};

// Only cell 0 is filled. A nonzero result makes the cell None with value 0, so a failed reading
// never carries a number. The offset defaults to 180 minutes.
LogRow RowOf(const Reading& r, int offset = 180) {
    LogRow row{};
    row.utcMs = r.ms;
    row.offsetMinutes = offset;
    row.address = r.address;
    row.cells[0].result = r.result;
    row.cells[0].kind = r.result == 0 ? LogValue::Number : LogValue::None;
    row.cells[0].value = r.result == 0 ? r.value : 0;
    return row;
}

// Both passes over the readings, as --plot makes them.
void Reduce(const std::vector<Reading>& readings, Plot& plot, const LogHeader& header = Header({{0x10, 0x10}})) {
    // Static, so the survey outlives the call and is shared by every test; PlotSurveyStart
    // restarts it before each use.
    static PlotSurvey survey;
    PlotSurveyStart(survey);
    // ASSERT_TRUE here returns from Reduce only, so a refused row leaves the plot unstarted while
    // the test goes on.
    for (const Reading& r : readings) ASSERT_TRUE(PlotSurveyRow(survey, RowOf(r)));
    // The whole survey pass must finish before PlotStart takes the survey. The second pass then
    // feeds the same rows again.
    PlotStart(plot, header, survey);
    for (const Reading& r : readings) PlotAddRow(plot, RowOf(r));
}

// Truncating integer division. With 100000 readings 1 s apart, last - first is 99999000 ms, so
// reading 61803 lands in column 618. The last reading itself maps to PLOT_COLUMNS.
int ColumnByRule(long long ms, long long first, long long last) {
    return static_cast<int>((ms - first) * PLOT_COLUMNS / (last - first));
}

// 100000 readings over the columns put about 100 readings in each, so every column is filled.
TEST(PlotReduction, EachColumnKeepsItsLowestAndHighestSoASpikeIsNeverLost) {
    std::vector<Reading> readings;
    constexpr int COUNT = 100000;
    // The spike lands in column 618, which spans readings 61800 to 61899. The dip lands in column
    // 271, which spans readings 27100 to 27199. Neither is first or last in its column.
    constexpr int SPIKE = 61803, DIP = 27182;
    for (int i = 0; i < COUNT; ++i)
        readings.push_back({kStart + i * 1000LL, 5, i == SPIKE ? 100.0 : i == DIP ? -40.0 : 10.0, 0});
    static Plot plot;
    Reduce(readings, plot);
    const long long last = kStart + (COUNT - 1) * 1000LL;
    const int spike = ColumnByRule(kStart + SPIKE * 1000LL, kStart, last);
    const int dip = ColumnByRule(kStart + DIP * 1000LL, kStart, last);
    const PlotSeries& s = SeriesOf(plot, 0, 0);
    for (int c = 0; c < PLOT_COLUMNS; ++c) {
        ASSERT_TRUE(s.flags[c] & BIN_FILLED) << c;
        EXPECT_EQ(c == spike ? 100.0f : 10.0f, s.bins[c].high) << c;
        EXPECT_EQ(c == dip ? -40.0f : 10.0f, s.bins[c].low) << c;
        EXPECT_EQ(10.0f, s.bins[c].first) << c;  // neither falls first or last in its column
        EXPECT_EQ(10.0f, s.bins[c].last) << c;
    }
    EXPECT_EQ(COUNT, s.numbers);
    EXPECT_EQ(-40.0, s.low);
    EXPECT_EQ(100.0, s.high);
    // The mean is (10 × 99998 + 100 − 40) / 100000 = 10.0004.
    EXPECT_DOUBLE_EQ((10.0 * (COUNT - 2) + 100 - 40) / COUNT, s.sum / s.numbers);
}

TEST(PlotReduction, FirstAndLastAreInTheOrderTheReadingsCame) {
    // Four readings in the first column, then one at the far end.
    static Plot plot;
    // The last reading, 100000 ms on, sets the span, so readings 0 to 3 ms in all map to column 0,
    // since 3 × 1000 / 100000 is 0.
    Reduce({{kStart, 1, 3, 0},
            {kStart + 1, 1, 9, 0},
            {kStart + 2, 1, -2, 0},
            {kStart + 3, 1, 4, 0},
            {kStart + 100000, 1, 0, 0}},
           plot);
    const PlotBin& b = SeriesOf(plot, 0, 0).bins[0];
    EXPECT_EQ(3.0f, b.first);
    EXPECT_EQ(-2.0f, b.low);
    EXPECT_EQ(9.0f, b.high);
    EXPECT_EQ(4.0f, b.last);
}

TEST(PlotReduction, LinesBreakWhereReadingsAreMissing) {
    // Readings every 10 s (the usual interval): the line goes on through a gap of 20 s, breaks
    // at a gap of 200 s (more than 5 intervals), at a failed reading and at one that is not a
    // number; a failure is marked in its column, a nan is not.
    std::vector<Reading> r;
    // Each loop leaves t one interval past its last reading. Adding 10000 therefore makes a 20 s
    // gap, and adding 190000 makes a 200 s gap.
    long long t = kStart;
    for (int i = 0; i < 40; ++i, t += 10000) r.push_back({t, 1, 1.0 * i, 0});
    const long long afterShortGap = t + 10000;
    t = afterShortGap;
    for (int i = 0; i < 40; ++i, t += 10000) r.push_back({t, 1, 1.0 * i, 0});
    const long long afterLongGap = t + 190000;
    t = afterLongGap;
    for (int i = 0; i < 40; ++i, t += 10000) r.push_back({t, 1, 1.0 * i, 0});
    const long long failure = t;
    r.push_back({t, 1, 0, 256});
    t += 10000;
    const long long afterFailure = t;
    for (int i = 0; i < 40; ++i, t += 10000) r.push_back({t, 1, 1.0 * i, 0});
    r.push_back({t, 1, kNan, 0});
    t += 10000;
    const long long afterNan = t;
    for (int i = 0; i < 40; ++i, t += 10000) r.push_back({t, 1, 1.0 * i, 0});
    // t is one step past the final reading here, so the span ends at t - 10000.
    const long long last = t - 10000;

    static Plot plot;
    Reduce(r, plot);
    // Expected to be five usual intervals of 10 s, within 4%.
    EXPECT_NEAR(50000, plot.gapMs, 50000 * 0.04);
    const PlotSeries& s = SeriesOf(plot, 0, 0);
    std::vector<int> breaks;
    for (int c = 0; c < PLOT_COLUMNS; ++c)
        if (s.flags[c] & (BIN_BREAK_BEFORE | BIN_BREAK_INSIDE)) breaks.push_back(c);
    // Column 0 opens the line. After it, the first readings after the long gap, after the failure
    // and after the nan each start a new stretch.
    const std::vector<int> expected{0, ColumnByRule(afterLongGap, kStart, last),
                                    ColumnByRule(afterFailure, kStart, last), ColumnByRule(afterNan, kStart, last)};
    EXPECT_EQ(expected, breaks);
    EXPECT_FALSE(s.flags[ColumnByRule(afterShortGap, kStart, last)] & BIN_BREAK_BEFORE);
    std::vector<int> marks;
    for (int c = 0; c < PLOT_COLUMNS; ++c)
        if (plot.panels[0].failed[c]) marks.push_back(c);
    // Only the failed reading's column is marked; the nan's column is not.
    EXPECT_EQ(std::vector<int>{ColumnByRule(failure, kStart, last)}, marks);
    EXPECT_EQ(1, s.failures);
    EXPECT_EQ(1, s.notNumbers);
    // 5 loops of 40 readings; the failure and the nan are counted apart.
    EXPECT_EQ(200, s.numbers);
}

TEST(PlotReduction, ABreakBetweenReadingsOfOneColumnIsKeptInside) {
    // A long log, so that a failure and the readings around it share a column.
    std::vector<Reading> r;
    // Reading 50050 falls in column 500, which spans readings 50000 to 50099. Numbers sit on both
    // sides of it in the same column.
    for (int i = 0; i < 100000; ++i) r.push_back({kStart + i * 1000LL, 1, 1, i == 50050 ? 256 : 0});
    static Plot plot;
    Reduce(r, plot);
    const int column = ColumnByRule(kStart + 50050 * 1000LL, kStart, kStart + 99999 * 1000LL);
    const PlotSeries& s = SeriesOf(plot, 0, 0);
    EXPECT_TRUE(s.flags[column] & BIN_BREAK_INSIDE);
    EXPECT_FALSE(s.flags[column] & BIN_BREAK_BEFORE);
    EXPECT_TRUE(plot.panels[0].failed[column]);
    // Starts at 1 because column 0 carries the line's opening break.
    for (int c = 1; c < PLOT_COLUMNS; ++c) {
        if (c == column) continue;
        EXPECT_EQ(0, s.flags[c] & (BIN_BREAK_BEFORE | BIN_BREAK_INSIDE)) << c;
    }
}

TEST(PlotReduction, InstrumentsAreSeriesInAddressOrderAndTextsAreNoPanel) {
    // Columns: {0,0} is text; {0x01,0x10} has Z below 0x10 but R nonzero, so it is not text; the
    // other two are plain.
    const LogHeader header = Header({{0x00, 0x00}, {0x10, 0x10}, {0x01, 0x10}, {0xA0, 0x20}});
    static PlotSurvey survey;
    PlotSurveyStart(survey);
    std::vector<LogRow> rows;
    for (int i = 0; i < 10; ++i) {
        // At each moment address 200 comes first, so the sorted order 3, 17, 200 cannot come from
        // arrival order.
        for (const int address : {200, 3, 17}) {
            LogRow row{};
            row.utcMs = kStart + i * 10000LL;
            row.offsetMinutes = 180;
            row.address = address;
            row.cells[0] = {LogValue::Text, 0, 0};
            row.cells[1] = {LogValue::Number, 0, static_cast<double>(address)};
            // Cell 2 fails at every row, so panel 1 has 10 failures per instrument and no numbers.
            row.cells[2] = {LogValue::None, 259, 0};
            row.cells[3] = {LogValue::Number, 0, address + 0.5};
            rows.push_back(row);
        }
    }
    for (const LogRow& row : rows) ASSERT_TRUE(PlotSurveyRow(survey, row));
    static Plot plot;
    PlotStart(plot, header, survey);
    for (const LogRow& row : rows) PlotAddRow(plot, row);
    ASSERT_EQ(3u, plot.panels.size());  // the text parameter (Z below 10h, R = 0) is none
    EXPECT_EQ(1, plot.panels[0].column);
    EXPECT_EQ(2, plot.panels[1].column);
    EXPECT_EQ(3, plot.panels[2].column);
    ASSERT_EQ(3, plot.instruments);
    EXPECT_EQ(3, plot.addresses[0]);
    EXPECT_EQ(17, plot.addresses[1]);
    EXPECT_EQ(200, plot.addresses[2]);
    for (int k = 0; k < 3; ++k) {
        // SeriesOf takes the panel index, then the instrument index. Panel 0's value equals the
        // address and panel 2's is the address plus 0.5.
        EXPECT_EQ(plot.addresses[k], SeriesOf(plot, 0, k).low);
        EXPECT_EQ(plot.addresses[k] + 0.5, SeriesOf(plot, 2, k).high);
        EXPECT_EQ(0, SeriesOf(plot, 1, k).numbers);
        EXPECT_EQ(10, SeriesOf(plot, 1, k).failures);
    }
}

TEST(PlotReduction, AThirtyThirdInstrumentIsRefused) {
    static PlotSurvey survey;
    PlotSurveyStart(survey);
    // Fills the survey with PLOT_INSTRUMENTS_MAX distinct addresses, 0 upwards.
    for (int address = 0; address < PLOT_INSTRUMENTS_MAX; ++address)
        ASSERT_TRUE(PlotSurveyRow(survey, RowOf({kStart, address, 1, 0})));
    // A further row from an address already seen is still accepted; only a new address is refused.
    EXPECT_TRUE(PlotSurveyRow(survey, RowOf({kStart + 1, 0, 1, 0})));
    EXPECT_FALSE(PlotSurveyRow(survey, RowOf({kStart + 2, 200, 1, 0})));
}

// With one reading the span is zero, which the column rule would divide by. The test expects a
// minute centred on the reading instead, and a usual interval of 0.
TEST(PlotReduction, ASingleMomentSitsInTheMiddleOfAMinute) {
    static Plot plot;
    Reduce({{kStart, 1, 7, 0}}, plot);
    EXPECT_EQ(kStart - 30000, plot.fromMs);
    EXPECT_EQ(kStart + 30000, plot.toMs);
    EXPECT_EQ(PLOT_COLUMNS / 2, PlotColumnOf(plot, kStart));
    EXPECT_EQ(0, plot.gapMs);
}

TEST(PlotReduction, TheUsualIntervalIsTheMedianOfEachInstrumentsOwn) {
    // Two instruments in each 30 s cycle; one long pause and a few quick repeats do not move it.
    std::vector<Reading> r;
    long long t = kStart;
    for (int i = 0; i < 100; ++i) {
        // i == 50 is tested first, so that step is the hour pause even though 50 % 10 is 0. Every
        // other tenth step is 1 s and the rest are 30 s.
        t += i == 50 ? 3600000 : i % 10 == 0 ? 1000 : 30000;
        r.push_back({t, 1, 1, 0});
        // Both instruments share each instant, so intervals taken across instruments would be 0.
        // Only each instrument's own intervals give 30 s.
        r.push_back({t, 2, 1, 0});
    }
    static Plot plot;
    Reduce(r, plot);
    EXPECT_NEAR(5 * 30000, plot.gapMs, 5 * 30000 * 0.04);
}

TEST(PlotReduction, NumbersBeyondSinglePrecisionAreNotNumbers) {
    static Plot plot;
    // 3.4028235e38 still fits single precision. 1e39 and -infinity do not, and neither counts as a
    // failure.
    Reduce({{kStart, 1, 3.4028235e38, 0}, {kStart + 1000, 1, 1e39, 0}, {kStart + 2000, 1, -INFINITY, 0}}, plot);
    const PlotSeries& s = SeriesOf(plot, 0, 0);
    EXPECT_EQ(1, s.numbers);  // FLT_MAX as the log writes it
    EXPECT_EQ(2, s.notNumbers);
    EXPECT_EQ(0, s.failures);
}

TEST(PlotOffsets, LabelsFollowTheOffsetInForce) {
    static PlotSurvey survey;
    PlotSurveyStart(survey);
    const LogHeader header = Header({{0x10, 0x10}});
    const long long change = kStart + 3600000;
    // Rows are only surveyed and never added; PlotOffsetAt answers from what PlotStart took from
    // the survey.
    PlotSurveyRow(survey, RowOf({kStart, 1, 1, 0}, 180));
    PlotSurveyRow(survey, RowOf({change, 1, 1, 0}, 120));
    PlotSurveyRow(survey, RowOf({change + 3600000, 1, 1, 0}, 120));
    static Plot plot;
    PlotStart(plot, header, survey);
    EXPECT_EQ(180, PlotOffsetAt(plot, kStart));
    // The old offset holds up to the millisecond before the row in the new one.
    EXPECT_EQ(180, PlotOffsetAt(plot, change - 1));
    EXPECT_EQ(120, PlotOffsetAt(plot, change));
}

struct TickCase {
    const char* name;
    // Each string must be 29 characters long, the length passed to ParseLogTime.
    const char* from;  // local times as the log writes them
    const char* to;
    std::vector<std::string> labels;
    std::vector<std::string> dates;
};

TEST(PlotTimeAxis, RoundLocalTimesWithDatesWhenTheLogSpansDays) {
    const TickCase cases[] = {
        {"a night: half hours, the date where it changes",
         "2026-12-12T23:10:00.000+03:00",
         "2026-12-13T01:50:00.000+03:00",
         {"23:30", "00:00", "00:30", "01:00", "01:30"},
         {"12.12.2026", "13.12.2026", "", "", ""}},
        {"three minutes: seconds shown",
         "2026-12-12T14:00:10.000+03:00",
         "2026-12-12T14:03:00.000+03:00",
         {"14:00:30", "14:01:00", "14:01:30", "14:02:00", "14:02:30", "14:03:00"},
         {"", "", "", "", "", ""}},
        {"a day within one date: hours, no dates",
         "2026-12-12T00:30:00.000+03:00",
         "2026-12-12T23:30:00.000+03:00",
         {"03:00", "06:00", "09:00", "12:00", "15:00", "18:00", "21:00"},
         {"", "", "", "", "", "", ""}},
        {"a week: days",
         "2026-12-12T10:00:00.000+03:00",
         "2026-12-19T10:00:00.000+03:00",
         {"13.12", "14.12", "15.12", "16.12", "17.12", "18.12", "19.12"},
         {"", "", "", "", "", "", ""}},
        {"a year: months, with the year",
         "2026-01-15T00:00:00.000+03:00",
         "2027-01-10T00:00:00.000+03:00",
         {"01.03.2026", "01.05.2026", "01.07.2026", "01.09.2026", "01.11.2026", "01.01.2027"},
         {"", "", "", "", "", ""}},
        {"west of Greenwich",
         "2026-12-12T23:10:00.000-05:00",
         "2026-12-13T01:50:00.000-05:00",
         {"23:30", "00:00", "00:30", "01:00", "01:30"},
         {"12.12.2026", "13.12.2026", "", "", ""}},
    };
    // Each case surveys only its first and last instant; every tick must lie between them.
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.name);
        long long from = 0, to = 0;
        int offset = 0;
        ASSERT_TRUE(ParseLogTime(c.from, 29, from, offset));
        // offset is overwritten by the second parse; each case's two times share one offset.
        ASSERT_TRUE(ParseLogTime(c.to, 29, to, offset));
        // The static survey and plot are reused by every case and restarted each time.
        static PlotSurvey survey;
        PlotSurveyStart(survey);
        PlotSurveyRow(survey, RowOf({from, 1, 1, 0}, offset));
        PlotSurveyRow(survey, RowOf({to, 1, 1, 0}, offset));
        static Plot plot;
        PlotStart(plot, Header({{0x10, 0x10}}), survey);
        std::vector<std::string> labels, dates;
        for (const PlotTimeTick& t : PlotTimeTicks(plot)) {
            labels.push_back(t.label);
            dates.push_back(t.date);
            EXPECT_GE(t.utcMs, from);
            EXPECT_LE(t.utcMs, to);
        }
        EXPECT_EQ(c.labels, labels);
        EXPECT_EQ(c.dates, dates);
    }
}

// A log whose rows are given as the program writes their times, one instrument, one value.
void ReduceTimes(const std::vector<const char*>& times, Plot& plot) {
    static PlotSurvey survey;
    PlotSurveyStart(survey);
    std::vector<LogRow> rows;
    for (const char* text : times) {
        long long utc = 0;
        int offset = 0;
        ASSERT_TRUE(ParseLogTime(text, 29, utc, offset)) << text;
        rows.push_back(RowOf({utc, 1, 1, 0}, offset));
    }
    for (const LogRow& row : rows) ASSERT_TRUE(PlotSurveyRow(survey, row));
    PlotStart(plot, Header({{0x10, 0x10}}), survey);
    for (const LogRow& row : rows) PlotAddRow(plot, row);
}

// Where the log's offset changes (daylight saving, a laptop that travelled), each tick reads
// the local time in force at its instant: the ticks go on at round local times of the new
// offset, a local time that never existed gets none; between the last row in the old offset and
// the first in the new, where the log does not say which was in force, the old one goes on.
TEST(PlotTimeAxis, EachTickReadsTheLocalTimeInForceWhereTheOffsetChanges) {
    struct Case {
        const char* name;
        std::vector<const char*> rows;
        std::vector<std::string> labels;
        std::vector<std::string> dates;
    };
    const Case cases[] = {
        {"spring forward: +02:00 to +03:00 at 01:00 UTC, 03:00 never was",
         {"2026-03-28T23:00:00.000+02:00", "2026-03-29T02:59:00.000+02:00", "2026-03-29T04:00:00.000+03:00",
          "2026-03-29T08:00:00.000+03:00"},
         {"23:00", "00:00", "01:00", "02:00", "04:00", "05:00", "06:00", "07:00", "08:00"},
         {"28.03.2026", "29.03.2026", "", "", "", "", "", "", ""}},
        {"fall back: +03:00 to +02:00 at 01:00 UTC, 03:00 twice",
         {"2026-10-24T23:00:00.000+03:00", "2026-10-25T03:59:00.000+03:00", "2026-10-25T03:00:00.000+02:00",
          "2026-10-25T06:00:00.000+02:00"},
         {"23:00", "00:00", "01:00", "02:00", "03:00", "03:00", "04:00", "05:00", "06:00"},
         {"24.10.2026", "25.10.2026", "", "", "", "", "", "", ""}},
        {"east: +02:00 to +08:00",
         {"2026-12-12T00:00:00.000+02:00", "2026-12-12T03:50:00.000+02:00", "2026-12-12T10:00:00.000+08:00",
          "2026-12-12T14:00:00.000+08:00"},
         {"00:00", "01:00", "02:00", "03:00", "10:00", "11:00", "12:00", "13:00", "14:00"},
         {"", "", "", "", "", "", "", "", ""}},
        {"west: +08:00 to +02:00",
         {"2026-12-12T08:00:00.000+08:00", "2026-12-12T11:50:00.000+08:00", "2026-12-12T06:00:00.000+02:00",
          "2026-12-12T10:00:00.000+02:00"},
         {"08:00", "09:00", "10:00", "11:00", "06:00", "07:00", "08:00", "09:00", "10:00"},
         {"", "", "", "", "", "", "", "", ""}},
        // A watch stopped for a journey: the pause keeps its labels, in the offset the log last
        // had, up to the first row in the new one, where the change is marked.
        {"a pause across the change: the old offset up to the first row in the new",
         {"2026-12-12T00:00:00.000+02:00", "2026-12-12T03:30:00.000+02:00", "2026-12-12T14:00:00.000+08:00",
          "2026-12-12T16:00:00.000+08:00"},
         {"00:00", "01:00", "02:00", "03:00", "04:00", "05:00", "06:00", "07:00", "14:00", "15:00", "16:00"},
         {"", "", "", "", "", "", "", "", "", "", ""}},
        // Rows 20 minutes apart, off the grid, their offset changing at every row: each tick in
        // the offset of the row before it (30 minutes a step; 10:30 UTC lies after the row of
        // 10:20:07 UTC in +03:00, 11:00 after 10:40:07 in +01:00, and so on).
        {"an offset changing at every row",
         {"2026-12-12T11:00:07.000+01:00", "2026-12-12T13:20:07.000+03:00", "2026-12-12T11:40:07.000+01:00",
          "2026-12-12T14:00:07.000+03:00", "2026-12-12T12:20:07.000+01:00", "2026-12-12T14:40:07.000+03:00",
          "2026-12-12T13:00:07.000+01:00", "2026-12-12T15:20:07.000+03:00", "2026-12-12T13:40:07.000+01:00",
          "2026-12-12T16:00:07.000+03:00"},
         {"13:30", "12:00", "12:30", "15:00", "15:30", "14:00"},
         {"", "", "", "", "", ""}},
        {"a quarter of an hour west: the tick too close to the one before is left out",
         {"2026-12-12T06:00:00.000+05:45", "2026-12-12T10:05:00.000+05:45", "2026-12-12T09:55:00.000+05:30",
          "2026-12-12T14:00:00.000+05:30"},
         {"06:00", "07:00", "08:00", "09:00", "10:00", "11:00", "12:00", "13:00", "14:00"},
         {"", "", "", "", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static Plot plot;
        ReduceTimes(c.rows, plot);
        std::vector<std::string> labels, dates;
        const std::vector<PlotTimeTick> ticks = PlotTimeTicks(plot);
        for (size_t i = 0; i < ticks.size(); ++i) {
            labels.push_back(ticks[i].label);
            dates.push_back(ticks[i].date);
            // The label is the tick's instant in the offset of the rows on both sides of it.
            const int offset = PlotOffsetAt(plot, ticks[i].utcMs);
            const CivilTime t = CivilFromMs(ticks[i].utcMs + offset * MS_PER_MINUTE);
            char text[16];
            std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
            EXPECT_EQ(text, labels.back());
            if (i > 0) {
                // Instants must rise strictly even where local labels repeat, as in the fall-back
                // case, or go backwards, as in the westward case.
                EXPECT_GT(ticks[i].utcMs, ticks[i - 1].utcMs);
            }
        }
        EXPECT_EQ(c.labels, labels);
        EXPECT_EQ(c.dates, dates);
    }
}

TEST(PlotValueAxis, RoomAboveAndBelowAndRoundSteps) {
    struct Case {
        double low, high;
        double axisLow, axisHigh, step;
    };
    // The room expected is 5% of the span on each side: 10..20 gives 9.5..20.5. A flat range gets
    // 10% of its magnitude (5 gives ±0.5, −3 gives ±0.3) and a flat zero gets ±1.
    const Case cases[] = {
        {10, 20, 9.5, 20.5, 2},    {5, 5, 4.5, 5.5, 0.2},       {0, 0, -1, 1, 0.5},
        {-3, -3, -3.3, -2.7, 0.1}, {6.8, 7.4, 6.77, 7.43, 0.1}, {0, 1e6, -5e4, 1.05e6, 2e5},
    };
    for (const Case& c : cases) {
        const PlotValueAxis a = PlotValueAxisOf(c.low, c.high);
        EXPECT_DOUBLE_EQ(c.axisLow, a.low) << c.low << ".." << c.high;
        EXPECT_DOUBLE_EQ(c.axisHigh, a.high) << c.low << ".." << c.high;
        // The step is compared with a relative tolerance of 1e-12, not exactly.
        EXPECT_NEAR(c.step, a.step, c.step * 1e-12) << c.low << ".." << c.high;
    }
}

// The picture of a panel with nothing to scale says so, and its numbers stay numbers.
TEST(PlotPicture, APanelWithNoFiniteValueSaysSo) {
    static Plot plot;
    // One nan and one failure, so the panel has no finite value to scale.
    Reduce({{kStart, 1, kNan, 0}, {kStart + 1000, 1, 0, 256}}, plot);
    std::string svg;
    // The sink hands its context back with each chunk of bytes. Returning true lets the writer go
    // on.
    const SvgSink sink{&svg, [](void* context, const char* bytes, int count) {
                           static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(count));
                           return true;
                       }};
    ASSERT_TRUE(PlotWriteSvg(plot, "a&b<c>.csv", sink));
    EXPECT_NE(std::string::npos, svg.find("нет ни одного числового значения"));
    // The file name must appear with &, < and > escaped as XML entities.
    EXPECT_NE(std::string::npos, svg.find("a&amp;b&lt;c&gt;.csv"));
    EXPECT_EQ(std::string::npos, svg.find("nan"));
    EXPECT_EQ(std::string::npos, svg.find("inf"));
    EXPECT_NE(std::string::npos, svg.find("fill=\"#d62728\""));  // the failure's mark
}

// EXPECT rather than ASSERT, so a failed write is reported and whatever text was gathered is still
// returned.
std::string SvgOf(const Plot& plot) {
    std::string svg;
    const SvgSink sink{&svg, [](void* context, const char* bytes, int count) {
                           static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(count));
                           return true;
                       }};
    EXPECT_TRUE(PlotWriteSvg(plot, "night.csv", sink));
    return svg;
}

struct SvgText {
    int x, y;
    std::string attributes, text;
};

std::vector<SvgText> TextsOf(const std::string& svg) {
    // Only matches text elements whose first attributes are x and then y, with no nested tags; any
    // others are skipped silently.
    static const std::regex element("<text x=\"(-?\\d+)\" y=\"(-?\\d+)\"([^>]*)>([^<]*)</text>");
    std::vector<SvgText> texts;
    for (std::sregex_iterator i(svg.begin(), svg.end(), element), end; i != end; ++i)
        texts.push_back({std::stoi((*i)[1]), std::stoi((*i)[2]), (*i)[3], (*i)[4]});
    return texts;
}

// The plot area's left edge: the frame is drawn a pixel outside it.
int PlotLeft(const std::string& svg) {
    std::smatch frame;
    EXPECT_TRUE(std::regex_search(svg, frame, std::regex("<rect x=\"(\\d+)\" y=\"\\d+\" width=\"1001\"")));
    // Gives 0 when no frame is found, with the EXPECT above failing.
    return frame.empty() ? 0 : std::stoi(frame[1]) + 1;
}

// A mark reads like UTC+03:00, nine characters. compare stays within bounds on shorter texts.
bool IsOffsetMark(const SvgText& t) { return t.text.compare(0, 3, "UTC") == 0 && t.text.size() == 9; }

// The time axis's labels: HH:MM centred on their ticks.
bool IsTimeLabel(const SvgText& t) {
    // The five-character HH:MM form leaves out labels with seconds and labels that are dates.
    return t.attributes.find("text-anchor=\"middle\"") != std::string::npos && t.text.size() == 5 && t.text[2] == ':';
}

TEST(PlotPicture, AnOffsetChangeIsMarkedWithTheNewOffset) {
    static Plot plot;
    // Every 10 minutes from 21:00 UTC, +02:00 until 01:00 UTC, then +03:00.
    std::vector<std::string> times;
    // 49 rows 10 minutes apart span 480 minutes, 8 hours. The switch at 25 × 60 UTC minutes falls
    // 4 hours in.
    for (int i = 0; i <= 48; ++i) {
        const int utcMinutes = 21 * 60 + 10 * i;
        const int offset = utcMinutes >= 25 * 60 ? 3 : 2;
        const int local = utcMinutes + offset * 60;
        char text[40];
        std::snprintf(text, sizeof text, "2026-03-%02dT%02d:%02d:00.000+0%d:00", local >= 24 * 60 ? 29 : 28,
                      local / 60 % 24, local % 60, offset);
        times.push_back(text);
    }
    std::vector<const char*> rows;
    for (const std::string& t : times) rows.push_back(t.c_str());
    ReduceTimes(rows, plot);
    const std::string svg = SvgOf(plot);
    std::vector<SvgText> marks;
    for (const SvgText& t : TextsOf(svg))
        if (IsOffsetMark(t)) marks.push_back(t);
    ASSERT_EQ(1u, marks.size());
    EXPECT_EQ("UTC+03:00", marks[0].text);
    // Beside the change: 4 of 8 hours along the axis.
    const int change = PlotLeft(svg) + ColumnByRule(4, 0, 8);
    EXPECT_GE(marks[0].x, change);
    EXPECT_LE(marks[0].x, change + 8);

    // A log whose offset never changes has no mark.
    Reduce({{kStart, 1, 1, 0}, {kStart + 3600000, 1, 2, 0}}, plot);
    for (const SvgText& t : TextsOf(SvgOf(plot))) EXPECT_FALSE(IsOffsetMark(t)) << t.text;
}

// An offset that flips every few minutes: the marks' labels and the ticks' stay apart.
TEST(PlotPicture, ManyOffsetChangesStayReadable) {
    static Plot plot;
    std::vector<std::string> times;
    for (int i = 0; i < 300; ++i) {
        // 300 rows one minute apart, with the offset flipping between +2 and +3 every three rows.
        // local stays under 18:00, so every row keeps one day.
        const int offset = (i / 3) % 2 == 0 ? 2 : 3;
        const int local = 10 * 60 + i + offset * 60;
        char text[40];
        std::snprintf(text, sizeof text, "2026-12-12T%02d:%02d:00.000+0%d:00", local / 60, local % 60, offset);
        times.push_back(text);
    }
    std::vector<const char*> rows;
    for (const std::string& t : times) rows.push_back(t.c_str());
    ReduceTimes(rows, plot);
    std::vector<int> marks, ticks;
    for (const SvgText& t : TextsOf(SvgOf(plot))) {
        if (IsOffsetMark(t)) marks.push_back(t.x);
        if (IsTimeLabel(t)) ticks.push_back(t.x);
    }
    ASSERT_FALSE(marks.empty());
    ASSERT_FALSE(ticks.empty());
    for (size_t i = 1; i < marks.size(); ++i) EXPECT_GE(marks[i] - marks[i - 1], 80) << i;
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 72) << i;
}

TEST(PlotPicture, AFailingSinkIsToldAndNotWrittenTo) {
    static Plot plot;
    Reduce({{kStart, 1, 1, 0}, {kStart + 1000, 1, 2, 0}}, plot);
    int calls = 0;
    const SvgSink sink{&calls, [](void* context, const char*, int) {
                           ++*static_cast<int*>(context);
                           return false;
                       }};
    EXPECT_FALSE(PlotWriteSvg(plot, "x.csv", sink));
    // Exactly one call: after the first refusal the writer must not write again.
    EXPECT_EQ(1, calls);
}

}  // namespace

// Neighbouring value ticks never read the same, however fine the step or large the values.
TEST(PlotAxis, TickLabelsTellNeighboursApart) {
    struct Case {
        double low, high;
    };
    const Case cases[] = {{7.3000002, 7.3000007}, {1.2345e12, 1.2346e12}, {-1e-9, 1e-9}, {6.8, 7.4},
                          {0, 1e6},                {1e15, 1e15 + 1e11},   {-3, -3}};
    for (const Case& c : cases) {
        const PlotValueAxis axis = PlotValueAxisOf(c.low, c.high);
        std::vector<std::string> labels;
        // Starts at the first multiple of the step at or above axis.low. Repeated addition can
        // drift, and the labels must still differ.
        for (double v = std::ceil(axis.low / axis.step) * axis.step; v <= axis.high; v += axis.step) {
            char text[32];
            PlotTickLabel(v, axis, text);
            labels.push_back(text);
        }
        // Each case must give at least two labels, or there would be no neighbours to compare.
        ASSERT_GE(labels.size(), 2u) << c.low << ".." << c.high;
        for (size_t i = 1; i < labels.size(); ++i)
            EXPECT_NE(labels[i - 1], labels[i]) << c.low << ".." << c.high;
    }
}
