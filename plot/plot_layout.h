// The picture of a reduced log: a title (the file's name and the time span), one panel per
// quantity stacked over one shared time axis, a line per instrument in a colour of its own,
// a legend with each instrument's minimum, maximum and mean, failed readings as red marks
// under their panel. Written as self-contained SVG (no script, font or file beyond it).
#pragma once

#include <vector>

#include "plot/axes.h"
#include "plot/plot.h"
#include "plot/svg.h"

// Instrument k (in ascending address order) is drawn in PLOT_COLOURS[k % 10], solid for the
// first ten, then dashed, dotted and dash-dotted.
constexpr int PLOT_COLOUR_COUNT = 10;
extern const char* const PLOT_COLOURS[PLOT_COLOUR_COUNT];
extern const char PLOT_FAILURE_COLOUR[];

// Writes the picture; nameUtf8 is the log's file name for the title. False when the sink
// failed.
bool PlotWriteSvg(const Plot& plot, const char* nameUtf8, SvgSink sink);
