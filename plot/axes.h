// The picture's axes: the time axis's ticks at round local times, the marks where the log's
// offset from UTC changes, and each panel's value axis.
#pragma once

#include <vector>

#include "plot/plot.h"

struct PlotTimeTick {
    long long utcMs;
    char label[16];  // "14:30", "14:30:15", or "12.12" when the ticks are days apart
    char date[16];   // "13.12.2026" under the first tick and where the date changes, when the
                     // log spans days and the ticks are hours apart; empty otherwise
};

// The time axis's ticks: the smallest step of 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min,
// 1, 2, 3, 6, 12 h, 1, 2 days, 1, 2, 3, 6 months or whole years that gives at most 10 ticks,
// at round local times, each in the offset in force at its instant (the offset of the rows
// around it; between the last row in one offset and the first in the next, the one before).
// None closer than 72 pixels to the tick before (only an offset change brings ticks so close).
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
