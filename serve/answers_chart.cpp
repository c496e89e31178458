// The chart of /api/view: the kept records reduced to the chart's pixel columns by --plot's own
// reduction. Read from a span of the history (serve/history.h), without its lock.
#include <cstdio>
#include <memory>

#include "log/json_lines.h"
#include "plot/plot.h"
#include "plot/plot_layout.h"
#include "plot/svg.h"
#include "serve/answer_text.h"
#include "serve/answers.h"

namespace {

// Writes the plot as one JSON object: its time range, its width in pixel columns and the palette.
// Then comes one entry per panel, with its column's name, the pixel columns that saw a failure,
// and one series per instrument. A series's "colour" is its index k into the "colours" array
// written here.
void AppendPlot(std::string& out, const Plot& plot) {
    out += "{\"from\":";
    AppendNumber(out, plot.fromMs);
    out += ",\"to\":";
    AppendNumber(out, plot.toMs);
    out += ",\"width\":";
    AppendNumber(out, PLOT_COLUMNS);
    out += ",\"colours\":[";
    for (int k = 0; k < PLOT_COLOUR_COUNT; ++k) {
        if (k > 0) out += ',';
        out += '"';
        out += PLOT_COLOURS[k];
        out += '"';
    }
    out += "],\"failureColour\":\"";
    out += PLOT_FAILURE_COLOUR;
    out += "\",\"panels\":[";
    for (std::size_t p = 0; p < plot.panels.size(); ++p) {
        const PlotPanel& panel = plot.panels[p];
        if (p > 0) out += ',';
        out += "{\"column\":";
        // panel.column indexes the header that AppendViewChart built from the parameter rows, so
        // the name is the parameter's column name.
        const char* name = plot.header.columns[panel.column].name;
        AppendJsonString(out, name, std::char_traits<char>::length(name));
        out += ",\"failed\":[";
        bool first = true;
        for (int c = 0; c < PLOT_COLUMNS; ++c) {
            // Only the indices of failing pixel columns are listed; a zero count means no failure
            // in that column.
            if (panel.failed[static_cast<std::size_t>(c)] == 0) continue;
            if (!first) out += ',';
            first = false;
            AppendNumber(out, c);
        }
        out += "],\"series\":[";
        for (int k = 0; k < plot.instruments; ++k) {
            const PlotSeries& s = SeriesOf(plot, static_cast<int>(p), k);
            if (k > 0) out += ',';
            out += "{\"address\":";
            AppendNumber(out, s.address);
            out += ",\"colour\":";
            AppendNumber(out, k);
            out += ",\"bins\":[";
            bool firstBin = true;
            for (int c = 0; c < PLOT_COLUMNS; ++c) {
                const unsigned char flags = s.flags[static_cast<std::size_t>(c)];
                // Unfilled pixel columns are skipped, so the bins array is sparse and each entry
                // carries its own column as its first number.
                if ((flags & BIN_FILLED) == 0) continue;
                const PlotBin& b = s.bins[static_cast<std::size_t>(c)];
                if (!firstBin) out += ',';
                firstBin = false;
                out += '[';
                AppendNumber(out, c);
                // Each bin is written as [column, first, low, high, last, flags]. The order is
                // fixed, and the page reads the values by position.
                for (const float v : {b.first, b.low, b.high, b.last}) {
                    out += ',';
                    AppendJsonFloat(out, v);
                }
                out += ',';
                AppendNumber(out, flags);
                out += ']';
            }
            out += "]}";
        }
        out += "]}";
    }
    out += "]}";
}

}  // namespace

// Writes the "seq" and "chart" members and the closing brace of the object that AppendViewNow
// opened. "seq" is span.next, the newest record's number. The chart is drawn from records first+1
// to next. For example, first 10 and next 13 chart records 11, 12 and 13. When next is not past
// first, no record is kept and the chart is null.
void AppendViewChart(std::string& out, const std::vector<ParameterRow>& rows, const HistorySpan& span) {
    out += "\"seq\":";
    AppendNumber(out, span.next);
    out += ",\"chart\":";
    if (span.next <= span.first) {
        out += "null}\n";
        return;
    }
    // The header describes the parameters in row order, so header column c is rows[c]. snprintf
    // cuts a name that is too long to fit column.name and still ends it with a NUL.
    LogHeader header{};
    header.count = static_cast<int>(rows.size());
    for (int c = 0; c < header.count; ++c) {
        LogColumn& column = header.columns[c];
        const ParameterRow& row = rows[static_cast<std::size_t>(c)];
        std::snprintf(column.name, sizeof column.name, "%s", row.column);
        column.z = row.z;
        column.r = row.r;
        column.text = IsTextParameter(row);
    }
    // The survey, the row and the plot live on the heap and are freed by unique_ptr on every
    // return.
    std::unique_ptr<PlotSurvey> survey(new PlotSurvey);
    PlotSurveyStart(*survey);
    std::unique_ptr<LogRow> row(new LogRow{});
    HistoryRecord record;
    // Decodes record seq into the one reused LogRow. A kind other than number or text becomes
    // None. Only the first record.count cells are set.
    const auto rowOf = [&](long long seq) {
        HistorySpanAt(span, seq, record);
        row->utcMs = record.utcMs;
        row->offsetMinutes = record.offsetMinutes;
        row->address = record.address;
        for (int i = 0; i < record.count; ++i) {
            LogCell& cell = row->cells[i];
            cell.result = record.result[i];
            cell.kind = record.kind[i] == ENTRY_NUMBER ? LogValue::Number
                        : record.kind[i] == ENTRY_TEXT ? LogValue::Text
                                                       : LogValue::None;
            cell.value = record.value[i];
        }
    };
    // There are two passes over the same records. The survey sees every row first because
    // PlotStart sizes the plot from it. Only then can each row be added to the plot.
    for (long long seq = span.first + 1; seq <= span.next; ++seq) {
        rowOf(seq);
        PlotSurveyRow(*survey, *row);  // past 32 instruments, the rest are left out
    }
    std::unique_ptr<Plot> plot(new Plot);
    PlotStart(*plot, header, *survey);
    for (long long seq = span.first + 1; seq <= span.next; ++seq) {
        rowOf(seq);
        PlotAddRow(*plot, *row);
    }
    // Closes the view object opened by AppendViewNow.
    AppendPlot(out, *plot);
    out += "}\n";
}
