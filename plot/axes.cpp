#include "plot/axes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "log/log_time.h"

namespace {

constexpr int TICKS_MAX = 10;
// A tick closer than this to the one before is left out, so that labels never overlap (the
// widest, "01.03.2026", is 64 pixels). Only an offset change can bring ticks this close: a
// grid step is at least 92 pixels (a February of a month's step).
constexpr int TICK_SPACING_MIN = 72;
constexpr int OFFSET_LABEL_SPACING = 80;  // between two marks' labels ("UTC+03:00" is 66 pixels)

enum class StepKind { Ms, Months, Years };
struct Step {
    StepKind kind;
    long long amount;
    double ms() const {
        return kind == StepKind::Ms       ? static_cast<double>(amount)
               : kind == StepKind::Months ? amount * 30.44 * MS_PER_DAY
                                          : amount * 365.25 * MS_PER_DAY;
    }
};
constexpr long long SECOND = MS_PER_SECOND, MINUTE = MS_PER_MINUTE, HOUR = MS_PER_HOUR, DAY = MS_PER_DAY;
const Step STEPS[] = {
    {StepKind::Ms, 1 * SECOND},  {StepKind::Ms, 2 * SECOND},  {StepKind::Ms, 5 * SECOND},  {StepKind::Ms, 10 * SECOND},
    {StepKind::Ms, 15 * SECOND}, {StepKind::Ms, 30 * SECOND}, {StepKind::Ms, 1 * MINUTE},  {StepKind::Ms, 2 * MINUTE},
    {StepKind::Ms, 5 * MINUTE},  {StepKind::Ms, 10 * MINUTE}, {StepKind::Ms, 15 * MINUTE}, {StepKind::Ms, 30 * MINUTE},
    {StepKind::Ms, 1 * HOUR},    {StepKind::Ms, 2 * HOUR},    {StepKind::Ms, 3 * HOUR},    {StepKind::Ms, 6 * HOUR},
    {StepKind::Ms, 12 * HOUR},   {StepKind::Ms, 1 * DAY},     {StepKind::Ms, 2 * DAY},     {StepKind::Months, 1},
    {StepKind::Months, 2},       {StepKind::Months, 3},       {StepKind::Months, 6},       {StepKind::Years, 1},
    {StepKind::Years, 2},        {StepKind::Years, 5},        {StepKind::Years, 10},       {StepKind::Years, 100},
    {StepKind::Years, 1000},
};

void DateText(const CivilTime& t, bool year, char (&text)[16]) {
    if (year)
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", t.day, t.month, t.year);
    else
        std::snprintf(text, sizeof text, "%02d.%02d", t.day, t.month);
}

// The local moment of a logged time: UTC plus the offset written with it.
long long LocalDay(long long utcMs, int offsetMinutes) { return FloorDiv(utcMs + offsetMinutes * MINUTE, DAY); }

// Local midnight on the first of a month counted from year 0 (year * 12 + month - 1).
long long MonthStart(long long month) {
    const long long year = FloorDiv(month, 12);
    return DaysFromCivil(static_cast<int>(year), static_cast<int>(month - year * 12) + 1, 1) * DAY;
}

// The first local moment of the step's grid at or after localFrom.
long long FirstOnGrid(const Step& step, long long localFrom, long long& unit) {
    if (step.kind == StepKind::Ms) {
        unit = -FloorDiv(-localFrom, step.amount);  // ceiling
        return unit * step.amount;
    }
    const CivilTime t = CivilFromMs(localFrom);
    if (step.kind == StepKind::Months) {
        long long month = t.year * 12LL + (t.month - 1);
        if (DaysFromCivil(t.year, t.month, 1) * DAY < localFrom) ++month;
        unit = -FloorDiv(-month, step.amount) * step.amount;
        return MonthStart(unit);
    }
    long long year = t.year;
    if (DaysFromCivil(t.year, 1, 1) * DAY < localFrom) ++year;
    unit = -FloorDiv(-year, step.amount) * step.amount;
    return DaysFromCivil(static_cast<int>(unit), 1, 1) * DAY;
}

long long NextOnGrid(const Step& step, long long& unit) {
    unit += step.kind == StepKind::Ms ? 1 : step.amount;
    if (step.kind == StepKind::Ms) return unit * step.amount;
    if (step.kind == StepKind::Months) return MonthStart(unit);
    return DaysFromCivil(static_cast<int>(unit), 1, 1) * DAY;
}

}  // namespace

void PlotTickLabel(double value, const PlotValueAxis& axis, char (&text)[32]) {
    const double step = axis.step;
    const double largest = std::fmax(std::fabs(axis.low), std::fabs(axis.high));
    if (std::fabs(value) < step / 2) value = 0;  // no "-0"
    if (step >= 1e-6 && largest < 1e12) {
        const int power = static_cast<int>(std::floor(std::log10(step) + 1e-9));
        std::snprintf(text, sizeof text, "%.*f", power < 0 ? -power : 0, value);
        return;
    }
    // Significant digits down to the step's, so that neighbouring ticks read differently.
    int digits = static_cast<int>(std::ceil(std::log10(largest / step) - 1e-9)) + 1;
    digits = digits < 3 ? 3 : digits > 17 ? 17 : digits;
    std::snprintf(text, sizeof text, "%.*g", digits, value);
}

std::vector<PlotTimeTick> PlotTimeTicks(const Plot& plot) {
    const double span = static_cast<double>(plot.toMs - plot.fromMs);
    const Step* step = &STEPS[sizeof STEPS / sizeof STEPS[0] - 1];
    for (const Step& s : STEPS) {
        if (span / s.ms() <= TICKS_MAX) {
            step = &s;
            break;
        }
    }
    const bool spansDays = LocalDay(plot.firstMs, plot.firstOffset) != LocalDay(plot.lastMs, plot.lastOffset);
    const bool spansYears = CivilFromMs(plot.firstMs + plot.firstOffset * MINUTE).year !=
                            CivilFromMs(plot.lastMs + plot.lastOffset * MINUTE).year;
    const bool daily = step->kind != StepKind::Ms || step->amount >= DAY;
    std::vector<PlotTimeTick> ticks;
    long long previousDay = 0;
    int previousColumn = 0;
    // Each stretch of one offset gets the round local times in it: a local time that never was
    // falls in none, one that was twice in two.
    const std::vector<PlotOffset>& offsets = plot.offsets;
    const size_t stretches = offsets.empty() ? 1 : offsets.size();
    for (size_t i = 0; i < stretches; ++i) {
        const int minutes = offsets.empty() ? plot.firstOffset : offsets[i].minutes;
        const long long from = i == 0 ? plot.fromMs : std::max(plot.fromMs, offsets[i].utcMs);
        long long to = plot.toMs;
        if (i + 1 < offsets.size()) {
            const PlotOffset& next = offsets[i + 1];
            // Up to the first row in the next offset, where its mark stands: which offset was in
            // force between that row and the last in this one the log does not say, and a pause
            // across a change (the watch stopped for a journey) keeps its labels.
            to = std::min(to, next.utcMs - 1);
        }
        if (from > to) continue;
        long long unit = 0;
        for (long long local = FirstOnGrid(*step, from + minutes * MINUTE, unit); local - minutes * MINUTE <= to;
             local = NextOnGrid(*step, unit)) {
            const long long utc = local - minutes * MINUTE;
            const int column = PlotColumnOf(plot, utc);
            if (!ticks.empty() && column - previousColumn < TICK_SPACING_MIN) continue;
            PlotTimeTick tick{};
            tick.utcMs = utc;
            const CivilTime t = CivilFromMs(local);
            if (daily)
                DateText(t, spansYears, tick.label);
            else if (step->amount < MINUTE)
                std::snprintf(tick.label, sizeof tick.label, "%02d:%02d:%02d", t.hour, t.minute, t.second);
            else
                std::snprintf(tick.label, sizeof tick.label, "%02d:%02d", t.hour, t.minute);
            const long long day = FloorDiv(local, DAY);
            if (!daily && spansDays && (ticks.empty() || day != previousDay)) DateText(t, true, tick.date);
            previousDay = day;
            previousColumn = column;
            ticks.push_back(tick);
        }
    }
    return ticks;
}

std::vector<PlotOffsetMark> PlotOffsetMarks(const Plot& plot) {
    std::vector<PlotOffsetMark> marks;
    int labelled = 0;
    for (size_t i = 1; i < plot.offsets.size(); ++i) {
        const PlotOffset& o = plot.offsets[i];
        if (o.minutes == plot.offsets[i - 1].minutes) continue;
        const int column = PlotColumnOf(plot, o.utcMs);
        if (!marks.empty() && marks.back().column == column) {  // one line a pixel column
            marks.back().minutes = o.minutes;
            continue;
        }
        PlotOffsetMark mark{column, o.minutes, marks.empty() || column - labelled >= OFFSET_LABEL_SPACING};
        if (mark.labelled) labelled = column;
        marks.push_back(mark);
    }
    return marks;
}

PlotValueAxis PlotValueAxisOf(double low, double high) {
    PlotValueAxis axis{};
    if (high < low) std::swap(low, high);
    const double room = high == low ? (low == 0 ? 1 : std::fabs(low) * 0.1) : (high - low) * 0.05;
    axis.low = low - room;
    axis.high = high + room;
    const double raw = (axis.high - axis.low) / 5;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    axis.step = (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * magnitude;
    return axis;
}
