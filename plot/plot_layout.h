// The picture of a reduced log: a title (the file's name and the time span), one panel per
// quantity stacked over one shared time axis, a line per instrument in a colour of its own,
// a legend with each instrument's minimum, maximum and mean, failed readings as red marks
// under their panel. Written as self-contained SVG (no script, font or file beyond it).
#pragma once

#include <vector>

#include "plot/plot.h"
#include "plot/svg.h"

// Instrument k (in ascending address order) is drawn in PLOT_COLOURS[k % 10], solid for the
// first ten, then dashed, dotted and dash-dotted.
constexpr int PLOT_COLOUR_COUNT = 10;
extern const char* const PLOT_COLOURS[PLOT_COLOUR_COUNT];
extern const char PLOT_FAILURE_COLOUR[];

struct PlotTimeTick {
    long long utcMs;
    char label[16];  // "14:30", "14:30:15", or "12.12" when the ticks are days apart
    char date[16];   // "13.12.2026" under the first tick and where the date changes, when the
                     // log spans days and the ticks are hours apart; empty otherwise
};

// The time axis's ticks: the smallest step of 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min,
// 1, 2, 3, 6, 12 h, 1, 2 days, 1, 2, 3, 6 months or whole years that gives at most 10 ticks,
// at round local times, each in the offset in force at its instant (the offset of the rows
// around it). Between the last row in one offset and the first in the next there is none,
// nor closer than 72 pixels to the tick before (only an offset change brings ticks so close).
std::vector<PlotTimeTick> PlotTimeTicks(const Plot& plot);

// Where the log's offset from UTC changes: a thin line across the panels, and under the axis
// the new offset ("UTC+03:00") beside it, its label left out when it would come closer than
// 80 pixels to the one before.
struct PlotOffsetMark {
    int column;   // the pixel column of the first row in the new offset
    int minutes;  // the new offset
    bool labelled;
};
std::vector<PlotOffsetMark> PlotOffsetMarks(const Plot& plot);

struct PlotValueAxis {
    double low, high;  // the value at the bottom and at the top of the panel
    double step;       // between ticks: 1, 2 or 5 times a power of ten
};

// The axis of a panel whose readings lie from low to high: 5 % of room above and below, and
// about five ticks; a single value gets a tenth of itself above and below (1 for 0).
PlotValueAxis PlotValueAxisOf(double low, double high);

// A value tick's label: fixed decimals down to the step's, or, for a very small step or very
// large values, significant digits down to the step's; neighbouring ticks always differ.
void PlotTickLabel(double value, const PlotValueAxis& axis, char (&text)[32]);

// Writes the picture; nameUtf8 is the log's file name for the title. False when the sink
// failed.
bool PlotWriteSvg(const Plot& plot, const char* nameUtf8, SvgSink sink);
