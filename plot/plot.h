// A log reduced to what a picture of it can show. Each quantity of the log is a panel, each
// instrument a series in it; the time axis is cut into PLOT_COLUMNS pixel columns, and every
// series keeps, per column, the first, lowest, highest and last reading that falls in it, so
// a spike of a single reading among millions is never lost. Where readings are missing (a
// failed one, one that is not a number, or a gap much longer than the log's usual interval)
// the line breaks; failed readings are marked per column under their panel.
//
// Two passes over the log: the survey (time range, instruments, usual interval), then the
// rows again into the columns. Memory depends on the instruments and quantities, not on the
// length of the log.
#pragma once

#include <cstddef>
#include <vector>

#include "log/log_reader.h"

constexpr int PLOT_COLUMNS = 1000;                     // the plot area's width in pixels
constexpr int PLOT_INSTRUMENTS_MAX = 32;               // more lines than this cannot be told apart
constexpr int PLOT_GAP_FACTOR = 5;                     // a gap longer than this many usual intervals breaks a line
constexpr long long PLOT_SINGLE_TIME_SPAN_MS = 60000;  // a log of a single time is shown this wide

struct PlotOffset {
    long long utcMs;         // from this moment on (the first row written with it)
    int minutes;             // the log's offset from UTC
};

// What the first pass learns.
struct PlotSurvey {
    long long rows;
    long long firstMs, lastMs;    // the earliest and the latest time
    int firstOffset, lastOffset;  // the offsets written with them
    int instruments;
    bool seen[256];
    long long previousMs[256];        // each instrument's latest time
    std::vector<long long> intervals; // how often each interval between an instrument's rows occurs
    std::vector<PlotOffset> offsets;  // in the order the log gives them
    int previousOffset;
};

void PlotSurveyStart(PlotSurvey& survey);

// Takes a row into the survey. False when it brings a 33rd instrument.
bool PlotSurveyRow(PlotSurvey& survey, const LogRow& row);

// The median time between two rows of one instrument, within a few per cent; 0 when no
// instrument has two rows.
long long PlotUsualIntervalMs(const PlotSurvey& survey);

enum : unsigned char {
    BIN_FILLED = 1,        // a reading fell in the column
    BIN_BREAK_BEFORE = 2,  // the line does not come in from the left
    BIN_BREAK_INSIDE = 4,  // the line breaks between two readings of the column
};

struct PlotBin {
    float first, low, high, last;  // as the readings came
};

struct PlotSeries {
    int address;
    std::vector<PlotBin> bins;  // PLOT_COLUMNS
    std::vector<unsigned char> flags;
    long long numbers;      // finite readings
    long long notNumbers;   // inf, nan: readings that cannot be drawn (not failures)
    long long failures;     // result other than 0
    double low, high, sum;  // over the finite readings
    long long previousMs;   // the latest finite reading's time
    bool started;           // a finite reading has been drawn
    bool broken;            // something missing since the latest drawn reading
};

struct PlotPanel {
    int column;                         // the parameter in the log's header
    std::vector<unsigned char> failed;  // per pixel column: a reading failed there
};

struct Plot {
    LogHeader header;
    long long rows;
    long long firstMs, lastMs;
    int firstOffset, lastOffset;
    long long fromMs, toMs;  // the time axis
    long long gapMs;         // a longer time between two readings breaks the line; 0: none does
    int instruments;
    int addresses[PLOT_INSTRUMENTS_MAX];  // in ascending order: instrument k is drawn in colour k
    int slot[256];                        // an address's instrument number, -1 when absent
    std::vector<PlotPanel> panels;        // the number parameters, in the header's order
    std::vector<PlotSeries> series;       // panel p's instrument k: series[p * instruments + k]
    std::vector<PlotOffset> offsets;      // sorted by time
};

// Sets the plot up from the header and the survey (which must have seen a row).
void PlotStart(Plot& plot, const LogHeader& header, const PlotSurvey& survey);

// Takes a row of the second pass into its column.
void PlotAddRow(Plot& plot, const LogRow& row);

// The pixel column of a moment.
int PlotColumnOf(const Plot& plot, long long utcMs);

// The log's offset from UTC in force at a moment, in minutes.
int PlotOffsetAt(const Plot& plot, long long utcMs);

inline PlotSeries& SeriesOf(Plot& plot, int panel, int instrument) {
    return plot.series[static_cast<std::size_t>(panel * plot.instruments + instrument)];
}
inline const PlotSeries& SeriesOf(const Plot& plot, int panel, int instrument) {
    return plot.series[static_cast<std::size_t>(panel * plot.instruments + instrument)];
}
