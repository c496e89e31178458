/*
 * Plots a log in two passes. PlotSurveyStart, then PlotSurveyRow on each row, record the
 * instruments seen, the earliest and latest times, the offset changes, and a histogram of
 * intervals between each instrument's rows. PlotStart turns that survey into a Plot with one panel
 * per non-text column and one series per panel and instrument. PlotAddRow, called on each row of
 * the second pass, then folds each reading into its series' bin for the row's pixel column,
 * flagging where a line must break.
 */
#include "plot/plot.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Intervals are counted in buckets of a sixteenth of an octave: the median comes out within
// about 3 %, which is all a threshold of several intervals needs, in constant memory.
constexpr int BUCKETS_PER_OCTAVE = 16;
// Bucket 0 takes intervals of zero or less, then sixteen buckets for each of octaves 0 to 62.
constexpr int INTERVAL_BUCKETS = 1 + 63 * BUCKETS_PER_OCTAVE;
constexpr size_t OFFSET_CHANGES_MAX = 4096;  // a log whose offset changes more often keeps the first ones

int Octave(long long ms) {
    int octave = 0;
    while (octave < 62 && (ms >> (octave + 1)) != 0) ++octave;
    return octave;
}

int IntervalBucket(long long ms) {
    if (ms <= 0) return 0;
    const int octave = Octave(ms);
    // The four bits after the leading one pick the bucket: 100 ms is octave 6, (100 >> 2) & 15 =
    // 9, so bucket 1 + 96 + 9 = 106; 3 ms is octave 1, (3 << 3) & 15 = 8, bucket 25.
    const long long sub = octave >= 4 ? (ms >> (octave - 4)) & 15 : (ms << (4 - octave)) & 15;
    return 1 + octave * BUCKETS_PER_OCTAVE + static_cast<int>(sub);
}

// The middle of a bucket's intervals.
long long BucketMiddle(int bucket) {
    if (bucket == 0) return 0;
    const int octave = (bucket - 1) / BUCKETS_PER_OCTAVE;
    const int sub = (bucket - 1) % BUCKETS_PER_OCTAVE;
    // Inverts IntervalBucket: bucket 106 gives octave 6 and sub 9, low = 25 * 4 = 100, plus half
    // of the 4 ms width, so 102.
    const double low = std::ldexp(16.0 + sub, octave - 4);
    return static_cast<long long>(low + std::ldexp(0.5, octave - 4));
}

long long Distance(long long a, long long b) { return a > b ? a - b : b - a; }

// The single-precision reading a logged number stands for; false for inf, nan, and numbers
// beyond what single precision holds (those round to infinity).
bool SingleOf(double value, float& single) {
    static const double LIMIT = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);  // FLT_MAX and half a step
    if (!(std::fabs(value) < LIMIT)) return false;
    // Values between FLT_MAX and LIMIT would round to FLT_MAX anyway; they are clamped to it
    // explicitly.
    single = std::fabs(value) > FLT_MAX ? std::copysign(FLT_MAX, static_cast<float>(value > 0 ? 1 : -1))
                                        : static_cast<float>(value);
    return true;
}

}  // namespace

void PlotSurveyStart(PlotSurvey& s) {
    s = PlotSurvey{};
    s.intervals.assign(INTERVAL_BUCKETS, 0);
}

bool PlotSurveyRow(PlotSurvey& s, const LogRow& row) {
    // An address's first row counts a new instrument; each later row adds its gap since that
    // instrument's previous row. Once PLOT_INSTRUMENTS_MAX instruments are known, a row from a new
    // one is refused and records nothing.
    if (!s.seen[row.address]) {
        if (s.instruments == PLOT_INSTRUMENTS_MAX) return false;
        s.seen[row.address] = true;
        ++s.instruments;
    } else {
        ++s.intervals[static_cast<size_t>(IntervalBucket(Distance(row.utcMs, s.previousMs[row.address])))];
    }
    s.previousMs[row.address] = row.utcMs;
    // First and last are by time, not file order, so rows out of order still give the true range
    // and its offsets.
    if (s.rows == 0 || row.utcMs < s.firstMs) {
        s.firstMs = row.utcMs;
        s.firstOffset = row.offsetMinutes;
    }
    if (s.rows == 0 || row.utcMs > s.lastMs) {
        s.lastMs = row.utcMs;
        s.lastOffset = row.offsetMinutes;
    }
    // Changes are kept in file order; PlotStart sorts them by time.
    if ((s.rows == 0 || row.offsetMinutes != s.previousOffset) && s.offsets.size() < OFFSET_CHANGES_MAX)
        s.offsets.push_back({row.utcMs, row.offsetMinutes});
    s.previousOffset = row.offsetMinutes;
    ++s.rows;
    return true;
}

long long PlotUsualIntervalMs(const PlotSurvey& s) {
    long long total = 0;
    for (const long long n : s.intervals) total += n;
    if (total == 0) return 0;
    long long seen = 0;
    for (size_t b = 0; b < s.intervals.size(); ++b) {
        seen += s.intervals[b];
        // The median bucket is the first where the running count reaches half: counts 3 in bucket
        // 106 and 2 later give 2 * 3 >= 5, so 102 ms.
        if (2 * seen >= total) return BucketMiddle(static_cast<int>(b));
    }
    return 0;
}

void PlotStart(Plot& plot, const LogHeader& header, const PlotSurvey& survey) {
    plot.header = header;
    plot.rows = survey.rows;
    plot.firstMs = survey.firstMs;
    plot.lastMs = survey.lastMs;
    plot.firstOffset = survey.firstOffset;
    plot.lastOffset = survey.lastOffset;
    plot.fromMs = survey.firstMs;
    plot.toMs = survey.lastMs;
    // Also keeps PlotColumnOf from dividing by zero.
    if (plot.toMs == plot.fromMs) {  // one moment: in the middle of a short axis
        plot.fromMs -= PLOT_SINGLE_TIME_SPAN_MS / 2;
        plot.toMs += PLOT_SINGLE_TIME_SPAN_MS / 2;
    }
    // With no intervals this is 0, and PlotAddRow then never breaks a line for a gap.
    plot.gapMs = PLOT_GAP_FACTOR * PlotUsualIntervalMs(survey);
    plot.instruments = 0;
    // Slots follow address order; an unseen address keeps -1, which PlotAddRow skips.
    for (int address = 0; address < 256; ++address) {
        plot.slot[address] = -1;
        if (survey.seen[address] && plot.instruments < PLOT_INSTRUMENTS_MAX) {
            plot.slot[address] = plot.instruments;
            plot.addresses[plot.instruments++] = address;
        }
    }
    plot.panels.clear();
    for (int c = 0; c < header.count; ++c) {
        if (header.columns[c].text) continue;
        PlotPanel panel;
        panel.column = c;
        panel.failed.assign(PLOT_COLUMNS, 0);
        plot.panels.push_back(panel);
    }
    plot.series.clear();
    plot.series.resize(plot.panels.size() * static_cast<size_t>(plot.instruments));
    for (size_t p = 0; p < plot.panels.size(); ++p) {
        for (int k = 0; k < plot.instruments; ++k) {
            PlotSeries& s = SeriesOf(plot, static_cast<int>(p), k);
            s.address = plot.addresses[k];
            s.bins.assign(PLOT_COLUMNS, PlotBin{});
            s.flags.assign(PLOT_COLUMNS, 0);
        }
    }
    plot.offsets = survey.offsets;
    // The stable sort keeps file order among changes at the same instant.
    std::stable_sort(plot.offsets.begin(), plot.offsets.end(),
                     [](const PlotOffset& a, const PlotOffset& b) { return a.utcMs < b.utcMs; });
}

int PlotColumnOf(const Plot& plot, long long utcMs) {
    if (utcMs <= plot.fromMs) return 0;
    if (utcMs >= plot.toMs) return PLOT_COLUMNS - 1;
    const long long column = (utcMs - plot.fromMs) * PLOT_COLUMNS / (plot.toMs - plot.fromMs);
    return column < PLOT_COLUMNS ? static_cast<int>(column) : PLOT_COLUMNS - 1;
}

int PlotOffsetAt(const Plot& plot, long long utcMs) {
    // Before the first change the earliest offset applies; with no offsets, 0.
    int minutes = plot.offsets.empty() ? 0 : plot.offsets.front().minutes;
    for (const PlotOffset& o : plot.offsets) {
        if (o.utcMs > utcMs) break;
        minutes = o.minutes;
    }
    return minutes;
}

void PlotAddRow(Plot& plot, const LogRow& row) {
    const int instrument = plot.slot[row.address];
    if (instrument < 0) return;  // not in the survey: the file changed between the passes
    const int column = PlotColumnOf(plot, row.utcMs);
    for (size_t p = 0; p < plot.panels.size(); ++p) {
        PlotPanel& panel = plot.panels[p];
        const LogCell& cell = row.cells[panel.column];
        PlotSeries& s = SeriesOf(plot, static_cast<int>(p), instrument);
        // A failed reading marks its column on the panel, and the next good reading in this series
        // starts a new stroke.
        if (cell.result != 0) {
            panel.failed[static_cast<size_t>(column)] = 1;
            ++s.failures;
            s.broken = true;
            continue;
        }
        float v = 0;
        if (!SingleOf(cell.value, v)) {  // nothing to draw there
            ++s.notNumbers;
            s.broken = true;
            continue;
        }
        s.low = s.numbers == 0 ? cell.value : std::min(s.low, cell.value);
        s.high = s.numbers == 0 ? cell.value : std::max(s.high, cell.value);
        s.sum += cell.value;
        ++s.numbers;
        // A line breaks at the series' first reading, after a failure or non-number, or across a
        // gap longer than gapMs.
        const bool breaks =
            !s.started || s.broken || (plot.gapMs > 0 && Distance(row.utcMs, s.previousMs) > plot.gapMs);
        PlotBin& bin = s.bins[static_cast<size_t>(column)];
        unsigned char& flags = s.flags[static_cast<size_t>(column)];
        // The first reading in a column fills the bin; later ones widen low and high and replace
        // last, flagging a break inside the column.
        if ((flags & BIN_FILLED) == 0) {
            bin = PlotBin{v, v, v, v};
            flags = static_cast<unsigned char>(BIN_FILLED | (breaks ? BIN_BREAK_BEFORE : 0));
        } else {
            if (breaks) flags |= BIN_BREAK_INSIDE;
            bin.low = std::min(bin.low, v);
            bin.high = std::max(bin.high, v);
            bin.last = v;
        }
        s.started = true;
        s.broken = false;
        s.previousMs = row.utcMs;
    }
}
