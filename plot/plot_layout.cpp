/*
 * Lays out and writes the SVG picture of a reduced Plot: a title with the time span, one panel per
 * number quantity stacked at a fixed pitch, and one time axis under them all. PlotWriteSvg sizes
 * the picture first. Its height comes from the panel count and a shared panel height set by the
 * legend, and its width from the longest legend text. It then writes the title, each panel (grid,
 * offset-change lines, frame, series, value labels, failure strip, legend) and finally the axis.
 * Time ticks and offset marks are computed once and shared by every panel and by the axis.
 */
#include "plot/plot_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "console/texts.h"
#include "log/log_time.h"
#include "log/parameter.h"

// Instrument k takes colour k % 10 and dash pattern DASHES[(k / 10) % 4]; with at most
// PLOT_INSTRUMENTS_MAX (32) instruments k / 10 reaches 3, so no two instruments share a colour and
// dash pair.
const char* const PLOT_COLOURS[PLOT_COLOUR_COUNT] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b",
                                                     "#e377c2", "#17becf", "#7f7f7f", "#bcbd22", "#000000"};
const char PLOT_FAILURE_COLOUR[] = "#d62728";

namespace {

constexpr int LEFT = 80;  // the plot areas' left edge: pixel column c is at LEFT + c
constexpr int LEGEND_X = LEFT + PLOT_COLUMNS + 24;
constexpr int LEGEND_TEXT_X = LEGEND_X + 32;
// 80 + 1000 + 24 + 400 = 1504 pixels, which leaves room for a legend of up to 400 - 32 - 8 = 360
// pixels of text.
constexpr int WIDTH = LEGEND_X + 400;  // at the least: wider when a legend needs it
constexpr int RIGHT_MARGIN = 8;        // from a legend's end to the picture's edge
constexpr int LEGEND_FONT_SIZE = 12;   // the picture's own
constexpr int LEGEND_COUNTS_FONT_SIZE = 11;
constexpr int FIRST_TOP = 84;
constexpr int PANEL_HEIGHT_MIN = 160;
constexpr int LEGEND_LINE = 14;
// Two text lines of 14 pixels plus 4 of spacing: 32 pixels per instrument.
constexpr int LEGEND_ENTRY = 2 * LEGEND_LINE + 4;
constexpr int STRIP_GAP = 4;
constexpr int STRIP_HEIGHT = 8;
constexpr int PANEL_SPACING = 40;  // from a panel's failure strip to the next plot area
constexpr int AXIS_HEIGHT = 48;
constexpr int OFFSET_ROW = 16;  // under the axis, for the offsets' marks
const char OFFSET_COLOUR[] = "#606060";
const char* const DASHES[4] = {"", " stroke-dasharray=\"6 3\"", " stroke-dasharray=\"2 2\"",
                               " stroke-dasharray=\"8 3 2 3\""};
const char GRID_COLOUR[] = "#e6e6e6";
const char FRAME_COLOUR[] = "#909090";

// ---- drawing --------------------------------------------------------------------------

struct PanelBox {
    int top;     // the plot area's first pixel row
    int height;  // its rows
};

// All panels share one height, tall enough for the legend stacked beside them: 4 instruments need
// 4 * 32 + 8 = 136, so the minimum of 160 is used; 6 need 200.
int PanelHeight(const Plot& plot) {
    const int legend = plot.instruments * LEGEND_ENTRY + 8;
    return legend > PANEL_HEIGHT_MIN ? legend : PANEL_HEIGHT_MIN;
}

// The highest value maps to row 0 and the lowest to row height - 1, clamped. For example, low 0,
// high 10 and height 160 put the value 5 at round(0.5 * 159) = 80.
int RowOf(const PlotValueAxis& axis, double value, int height) {
    const double row = std::round((axis.high - value) / (axis.high - axis.low) * (height - 1));
    return row < 0 ? 0 : row > height - 1 ? height - 1 : static_cast<int>(row);
}

// A number for a legend: six significant digits at most, no trailing zeros.
std::string Sensible(double value) {
    // "%.6g" switches to exponent form for large or small values, e.g. 1234567 gives
    // "1.23457e+06".
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Uses the parameter's default label when one is known, otherwise a generic caption built from the
// Z and R notations; either way the log column's name follows in parentheses.
std::string PanelTitle(const LogColumn& column) {
    std::string title;
    if (const DefaultParameter* d = DefaultParameterAt(column.z, column.r))
        title = Win1251ToUtf8(d->label);
    else {
        char z[8], r[8];
        ParameterNotation(column.z, z, sizeof z);
        ParameterNotation(column.r, r, sizeof r);
        title = Win1251ToUtf8(CAPTION_PARAMETER.c_str()) + z + ", R=" + r + ")";
    }
    return title + " (" + column.name + ")";
}

// The offset is added before the conversion, so the text shows the log's own wall-clock time, not
// UTC.
std::string TimeText(long long utcMs, int offsetMinutes) {
    const CivilTime t = CivilFromMs(utcMs + offsetMinutes * MS_PER_MINUTE);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute,
                  t.second);
    return text;
}

// The sign comes from the offset itself and the hours and minutes from its absolute value, e.g.
// -330 gives "UTC-05:30".
std::string OffsetText(int minutes) {
    const int a = minutes < 0 ? -minutes : minutes;
    char text[16];
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
    return text;
}

void WriteTitle(SvgWriter& svg, const Plot& plot, const char* name) {
    SvgMarkup(svg, "<title>");
    SvgEscaped(svg, name);
    SvgMarkup(svg, "</title>\n");
    SvgText(svg, LEFT, 28, "font-size=\"16\" font-weight=\"bold\"", name);
    std::string span = Win1251ToUtf8(PLOT_FROM.c_str()) + TimeText(plot.firstMs, plot.firstOffset);
    // The first offset is written only when it differs from the last; the last one is always
    // written.
    if (plot.firstOffset != plot.lastOffset) span += " (" + OffsetText(plot.firstOffset) + ")";
    span += Win1251ToUtf8(PLOT_TO.c_str()) + TimeText(plot.lastMs, plot.lastOffset) + " (" +
            OffsetText(plot.lastOffset) + "), " + Win1251ToUtf8(PLOT_ROWS.c_str()) + std::to_string(plot.rows) + ", " +
            Win1251ToUtf8(PLOT_INSTRUMENTS.c_str()) + std::to_string(plot.instruments);
    SvgText(svg, LEFT, 50, "fill=\"#404040\"", span.c_str());
}

// One series as a path over pixel centres (the group is shifted half a pixel): in each column
// from its first reading to its lowest, highest and last; a break starts a new subpath, and a
// reading with nothing drawn next to it gets a short tick of its own.
void WriteSeries(SvgWriter& svg, const PlotSeries& s, const PlotValueAxis& axis, const PanelBox& box, int instrument) {
    SvgFormat(svg, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" stroke-linejoin=\"round\"%s d=\"",
              PLOT_COLOURS[instrument % PLOT_COLOUR_COUNT], DASHES[(instrument / PLOT_COLOUR_COUNT) % 4]);
    // open: a subpath has been started; ink: the current subpath has drawn something visible. A
    // subpath left without ink gets "m-1 0h2", a 2-pixel tick centred on its point, so an isolated
    // reading still shows.
    bool open = false;
    bool ink = false;
    for (int c = 0; c < PLOT_COLUMNS; ++c) {
        const unsigned char flags = s.flags[static_cast<size_t>(c)];
        if ((flags & BIN_FILLED) == 0) continue;
        const PlotBin& b = s.bins[static_cast<size_t>(c)];
        const int x = LEFT + c;
        const int first = box.top + RowOf(axis, b.first, box.height);
        const int low = box.top + RowOf(axis, b.low, box.height);
        const int high = box.top + RowOf(axis, b.high, box.height);
        const int last = box.top + RowOf(axis, b.last, box.height);
        // The line comes in from the previous filled column's last reading unless a break is
        // flagged; empty columns in between are simply spanned.
        if (open && (flags & BIN_BREAK_BEFORE) == 0) {
            SvgFormat(svg, "L%d %d", x, first);
            ink = true;
        } else {
            if (open && !ink) SvgMarkup(svg, "m-1 0h2");
            SvgFormat(svg, "M%d %d", x, first);
            ink = false;
        }
        open = true;
        if ((flags & BIN_BREAK_INSIDE) != 0) {
            // Which readings lie on which side of the break is finer than a pixel: the column
            // stands as its own bar, and the line goes on from its last reading.
            if (low != high) SvgFormat(svg, "M%d %dV%d", x, low, high);
            SvgFormat(svg, "M%d %d", x, last);
            // Without a bar, the new point at last has drawn nothing yet, so it may still get its
            // tick.
            ink = low != high;
            continue;
        }
        // Vertical moves go first → low → high → last and skip repeats. For example, first 50, low
        // 60, high 40, last 40 writes V60 V40. A column whose four rows coincide adds no ink.
        int y = first;
        for (const int next : {low, high, last}) {
            if (next == y) continue;
            SvgFormat(svg, "V%d", next);
            y = next;
            ink = true;
        }
    }
    if (open && !ink) SvgMarkup(svg, "m-1 0h2");
    SvgMarkup(svg, "\"/>\n");
}

// An instrument's legend in a panel: its figures, then how many readings there were.
void LegendTexts(const Plot& plot, int panel, int instrument, std::string& line, std::string& counts) {
    // The mean is sum / numbers, taken only when numbers > 0, so a series with no finite reading
    // never divides by zero.
    const PlotSeries& s = SeriesOf(plot, panel, instrument);
    line = Win1251ToUtf8(PLOT_INSTRUMENT.c_str()) + std::to_string(s.address) + ": ";
    if (s.numbers == 0) {
        line += Win1251ToUtf8(PLOT_NO_VALUES.c_str());
    } else {
        line += Win1251ToUtf8(PLOT_MIN.c_str()) + Sensible(s.low) + ", " + Win1251ToUtf8(PLOT_MAX.c_str()) +
                Sensible(s.high) + ", " + Win1251ToUtf8(PLOT_MEAN.c_str()) +
                Sensible(s.sum / static_cast<double>(s.numbers));
    }
    counts = Win1251ToUtf8(PLOT_NUMBERS.c_str()) + std::to_string(s.numbers);
    if (s.notNumbers > 0) counts += ", " + Win1251ToUtf8(PLOT_NOT_NUMBERS.c_str()) + std::to_string(s.notNumbers);
    if (s.failures > 0) counts += ", " + Win1251ToUtf8(PLOT_FAILURES.c_str()) + std::to_string(s.failures);
}

// The picture is as wide as its longest legend needs.
int PictureWidth(const Plot& plot) {
    // Legend text starts at LEGEND_TEXT_X = 1136; a 400-pixel line needs 1136 + 400 + 8 = 1544,
    // which is wider than the default 1504.
    int width = WIDTH;
    std::string line, counts;
    for (size_t p = 0; p < plot.panels.size(); ++p) {
        for (int k = 0; k < plot.instruments; ++k) {
            LegendTexts(plot, static_cast<int>(p), k, line, counts);
            const int widest = std::max(SvgTextWidth(line.c_str(), LEGEND_FONT_SIZE),
                                        SvgTextWidth(counts.c_str(), LEGEND_COUNTS_FONT_SIZE));
            width = std::max(width, LEGEND_TEXT_X + widest + RIGHT_MARGIN);
        }
    }
    return width;
}

void WriteLegend(SvgWriter& svg, const Plot& plot, int panel, const PanelBox& box) {
    std::string line, counts;
    for (int k = 0; k < plot.instruments; ++k) {
        // Entries stack down from the panel's top at LEGEND_ENTRY pitch; PanelHeight already
        // reserved this room.
        const int y = box.top + k * LEGEND_ENTRY;
        SvgFormat(svg, "<path d=\"M%d %dh24\" stroke=\"%s\" stroke-width=\"3\"%s/>\n", LEGEND_X, y + 8,
                  PLOT_COLOURS[k % PLOT_COLOUR_COUNT], DASHES[(k / PLOT_COLOUR_COUNT) % 4]);
        LegendTexts(plot, panel, k, line, counts);
        SvgText(svg, LEGEND_TEXT_X, y + 12, "", line.c_str());
        SvgText(svg, LEGEND_TEXT_X, y + 12 + LEGEND_LINE, "font-size=\"11\" fill=\"#606060\"", counts.c_str());
    }
}

void WriteFailures(SvgWriter& svg, const PlotPanel& panel, const PanelBox& box) {
    const int top = box.top + box.height + STRIP_GAP;
    bool any = false;
    // Runs of consecutive failed columns become one rectangle, widened by one pixel on each side:
    // a single failure in column 500 gives x = 579 and width 3.
    for (int c = 0; c < PLOT_COLUMNS;) {
        if (panel.failed[static_cast<size_t>(c)] == 0) {
            ++c;
            continue;
        }
        int end = c;
        while (end + 1 < PLOT_COLUMNS && panel.failed[static_cast<size_t>(end + 1)] != 0) ++end;
        // Each mark at least 3 pixels wide, so a single failure in a year still shows.
        SvgFormat(svg, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", LEFT + c - 1, top,
                  end - c + 3, STRIP_HEIGHT, PLOT_FAILURE_COLOUR);
        any = true;
        c = end + 1;
    }
    // The strip's label is written only when at least one mark was drawn.
    if (any) {
        char attributes[96];
        std::snprintf(attributes, sizeof attributes, "text-anchor=\"end\" font-size=\"10\" fill=\"%s\"",
                      PLOT_FAILURE_COLOUR);
        SvgText(svg, LEFT - 6, top + STRIP_HEIGHT, attributes, Win1251ToUtf8(PLOT_FAILURE_STRIP.c_str()).c_str());
    }
}

void WritePanel(SvgWriter& svg, const Plot& plot, int p, const PanelBox& box, const std::vector<PlotTimeTick>& ticks,
                const std::vector<PlotOffsetMark>& marks) {
    const PlotPanel& panel = plot.panels[static_cast<size_t>(p)];
    SvgText(svg, LEFT, box.top - 10, "font-size=\"13\" font-weight=\"bold\"",
            PanelTitle(plot.header.columns[panel.column]).c_str());
    // The panel's value range is the union of every series that has a finite reading; series
    // without one are ignored, and if none has one the panel gets no axis.
    bool any = false;
    double low = 0, high = 0;
    for (int k = 0; k < plot.instruments; ++k) {
        const PlotSeries& s = SeriesOf(plot, p, k);
        if (s.numbers == 0) continue;
        low = any ? std::fmin(low, s.low) : s.low;
        high = any ? std::fmax(high, s.high) : s.high;
        any = true;
    }
    // Shifting by half a pixel puts 1-pixel strokes at whole coordinates onto pixel centres, so
    // they are not smeared over two rows.
    SvgMarkup(svg, "<g transform=\"translate(0.5 0.5)\">\n");
    SvgFormat(svg, "<path stroke=\"%s\" d=\"", GRID_COLOUR);
    for (const PlotTimeTick& t : ticks)
        SvgFormat(svg, "M%d %dV%d", LEFT + PlotColumnOf(plot, t.utcMs), box.top, box.top + box.height - 1);
    PlotValueAxis axis{};
    if (any) {
        axis = PlotValueAxisOf(low, high);
        // Grid lines fall on multiples of axis.step from the first one at or above axis.low, at
        // most 41 of them. For example, low 3, high 17 and step 5 give 5, 10 and 15. The label
        // loop below repeats this sequence, so the two must change together.
        for (int i = 0; i <= 40; ++i) {
            const double v = (std::ceil(axis.low / axis.step) + i) * axis.step;
            if (v > axis.high) break;
            SvgFormat(svg, "M%d %dh%d", LEFT, box.top + RowOf(axis, v, box.height), PLOT_COLUMNS - 1);
        }
    }
    SvgMarkup(svg, "\"/>\n");
    // Drawn after the grid and before the series, so the dashed marks cover the grid but never a
    // line.
    if (!marks.empty()) {  // the offset's changes, over the grid and under the lines
        SvgFormat(svg, "<path stroke=\"%s\" stroke-dasharray=\"3 2\" d=\"", OFFSET_COLOUR);
        for (const PlotOffsetMark& m : marks)
            SvgFormat(svg, "M%d %dV%d", LEFT + m.column, box.top, box.top + box.height - 1);
        SvgMarkup(svg, "\"/>\n");
    }
    // The frame lies one pixel outside the plot area, around columns LEFT to LEFT + PLOT_COLUMNS -
    // 1.
    SvgFormat(svg, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"%s\"/>\n", LEFT - 1,
              box.top - 1, PLOT_COLUMNS + 1, box.height + 1, FRAME_COLOUR);
    // Series are drawn last, in instrument order, so they lie over the grid and frame, and a
    // higher instrument number covers a lower one.
    for (int k = 0; k < plot.instruments; ++k)
        if (SeriesOf(plot, p, k).numbers > 0) WriteSeries(svg, SeriesOf(plot, p, k), axis, box, k);
    SvgMarkup(svg, "</g>\n");
    if (any) {
        for (int i = 0; i <= 40; ++i) {
            const double v = (std::ceil(axis.low / axis.step) + i) * axis.step;
            if (v > axis.high) break;
            char text[32];
            PlotTickLabel(v, axis, text);
            SvgText(svg, LEFT - 6, box.top + RowOf(axis, v, box.height) + 4, "text-anchor=\"end\" font-size=\"11\"",
                    text);
        }
    } else {
        // Nothing to scale: said instead of an axis from nothing.
        SvgText(svg, LEFT + PLOT_COLUMNS / 2, box.top + box.height / 2, "text-anchor=\"middle\" fill=\"#606060\"",
                Win1251ToUtf8(PLOT_EMPTY_PANEL.c_str()).c_str());
    }
    WriteFailures(svg, panel, box);
    WriteLegend(svg, plot, p, box);
}

void WriteTimeAxis(SvgWriter& svg, const Plot& plot, int top, const std::vector<PlotTimeTick>& ticks,
                   const std::vector<PlotOffsetMark>& marks) {
    // Only a horizontal half-pixel shift here; the 5-pixel ticks hang down from the axis top.
    SvgFormat(svg, "<path stroke=\"%s\" transform=\"translate(0.5 0)\" d=\"", FRAME_COLOUR);
    for (const PlotTimeTick& t : ticks) SvgFormat(svg, "M%d %dv5", LEFT + PlotColumnOf(plot, t.utcMs), top);
    SvgMarkup(svg, "\"/>\n");
    for (const PlotTimeTick& t : ticks) {
        const int x = LEFT + PlotColumnOf(plot, t.utcMs);
        SvgText(svg, x, top + 18, "text-anchor=\"middle\" font-size=\"11\"", t.label);
        if (t.date[0] != '\0')
            SvgText(svg, x, top + 32, "text-anchor=\"middle\" font-size=\"11\" fill=\"#404040\"", t.date);
    }
    if (marks.empty()) return;
    // Under the dates, each change's line again with its new offset beside it.
    SvgFormat(svg, "<path stroke=\"%s\" stroke-dasharray=\"3 2\" transform=\"translate(0.5 0)\" d=\"", OFFSET_COLOUR);
    // A 14-pixel segment below the date row, with the new offset written 3 pixels to its right
    // only for marks flagged labelled.
    for (const PlotOffsetMark& m : marks) SvgFormat(svg, "M%d %dv%d", LEFT + m.column, top + 36, OFFSET_ROW - 2);
    SvgMarkup(svg, "\"/>\n");
    char attributes[64];
    std::snprintf(attributes, sizeof attributes, "font-size=\"11\" fill=\"%s\"", OFFSET_COLOUR);
    for (const PlotOffsetMark& m : marks)
        if (m.labelled) SvgText(svg, LEFT + m.column + 3, top + 46, attributes, OffsetText(m.minutes).c_str());
}

}  // namespace

bool PlotWriteSvg(const Plot& plot, const char* name, SvgSink sink) {
    const int height = PanelHeight(plot);
    const int panels = static_cast<int>(plot.panels.size());
    // With the minimum panel height, the pitch is 160 + 4 + 8 + 40 = 212.
    const int pitch = height + STRIP_GAP + STRIP_HEIGHT + PANEL_SPACING;
    // The last panel needs no spacing after it: for 2 panels the axis starts at 84 + 424 - 40 =
    // 468.
    const int axisTop = FIRST_TOP + panels * pitch - PANEL_SPACING;
    // The marks are computed before SvgBegin because an extra OFFSET_ROW of height is needed
    // whenever there is a mark.
    const std::vector<PlotOffsetMark> marks = PlotOffsetMarks(plot);
    const int axisHeight = AXIS_HEIGHT + (marks.empty() ? 0 : OFFSET_ROW);
    SvgWriter svg;
    // With no panels, the picture is only tall enough for the title and a one-line message.
    SvgBegin(svg, sink, PictureWidth(plot), panels > 0 ? axisTop + axisHeight : FIRST_TOP + 20);
    WriteTitle(svg, plot, name);
    // The result of SvgEnd is returned, which is false when the sink failed, as on the full path
    // below.
    if (panels == 0) {  // texts alone: nothing to draw
        SvgText(svg, LEFT, FIRST_TOP, "fill=\"#606060\"", Win1251ToUtf8(PLOT_NO_QUANTITIES.c_str()).c_str());
        return SvgEnd(svg);
    }
    const std::vector<PlotTimeTick> ticks = PlotTimeTicks(plot);
    for (int p = 0; p < panels; ++p) WritePanel(svg, plot, p, PanelBox{FIRST_TOP + p * pitch, height}, ticks, marks);
    WriteTimeAxis(svg, plot, axisTop, ticks, marks);
    return SvgEnd(svg);
}
