/*
 * Builds the text of /api/latest, /api/readings, /metrics and /api/view from a History, always
 * appending to the caller's string and never clearing it. Helpers in the unnamed namespace append
 * JSON values, Prometheus samples and labels, the page's texts, the column descriptions and the
 * chart, and the public functions put these together. Records become JSON Lines objects through
 * RecordOfEntry and AppendJsonRecord, with the LF removed. The chart makes two passes over the
 * same kept range: a survey pass, then a pass that feeds the plot built from that survey.
 */
#include "serve/answers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "console/report.h"
#include "console/texts.h"
#include "console/utf8.h"
#include "log/csv.h"
#include "log/json_lines.h"
#include "plot/plot.h"
#include "plot/plot_layout.h"
#include "plot/svg.h"

namespace {

// Index o names the count counts.byOutcome[o]. The order follows the result-code help text: fine,
// the instrument's error, no reply, bad frame, port error, no data.
const char* const OUTCOMES[6] = {"ok", "instrument_error", "no_reply", "bad_frame", "port_error", "no_data"};
// Paired by index with h.linesLost; an entry whose count is negative writes no sample.
const char* const LOG_NAMES[3] = {"csv", "jsonl", "influx"};

bool IsTextParameter(const ParameterRow& row) { return row.z < 0x10 && row.r == 0; }

void AppendNumber(std::string& out, long long value) { out += std::to_string(value); }

// A single-precision value as JSON gives it (null for what JSON has no number for).
void AppendJsonFloat(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[SHORTEST_FLOAT_SIZE];
    FormatShortestFloat(value, text);
    out += text;
}

// A sample value as Prometheus reads it: NaN, +Inf, -Inf or a number.
void AppendSampleValue(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        // The fewest digits that read back as the same double: 0.05, not 0.050000000000000003.
        char text[40];
        // Tries 15, 16 and then 17 significant digits and keeps the first that reads back equal.
        // 17 always reproduces a double, so the loop always ends with exact text. For 0.05,
        // "%.15g" already gives "0.05", which reads back equal, so the loop stops at 15.
        for (int digits = 15; digits <= 17; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, value);
            if (std::strtod(text, nullptr) == value) break;
        }
        out += text;
    }
}

// A reading as a sample: the shortest text that reads back as the same single-precision
// value, as the logs write it (123.45, not 123.44999694824219).
void AppendSampleFloat(std::string& out, float value) {
    // NaN and the infinities go through AppendSampleValue, which spells them NaN, +Inf and -Inf;
    // the JSON path would write null instead.
    if (!std::isfinite(value)) {
        AppendSampleValue(out, value);
        return;
    }
    char text[SHORTEST_FLOAT_SIZE];
    FormatShortestFloat(value, text);
    out += text;
}

// A label value: UTF-8, with '\', '"' and line feeds escaped; a byte that is no UTF-8 as U+FFFD.
void AppendLabelValue(std::string& out, const std::string& text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        // DecodeUtf8 moves i past one character. Valid characters are copied as their original
        // bytes from start to i, and an invalid one becomes U+FFFD's bytes EF BF BD.
        const unsigned c = DecodeUtf8(text.data(), text.size(), i);
        if (c == UTF8_INVALID) out += "\xEF\xBF\xBD";
        else if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out.append(text, start, i - start);
    }
    out += '"';
}

// Writes the HELP and TYPE lines that come before a family's samples. help is written as it is, so
// the fixed texts passed in contain no backslash or line feed, which the format would need
// escaped.
void AppendFamily(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// {port="...",address="3",quantity="emf" and what follows, without the closing brace.
void AppendLabels(std::string& out, const History& h, int address, const char* quantity) {
    // The closing brace is left to the caller, which can first add labels such as outcome or le. A
    // null quantity leaves the quantity label out.
    out += "{port=";
    AppendLabelValue(out, h.port);
    out += ",address=\"";
    AppendNumber(out, address);
    out += '"';
    if (quantity != nullptr) {
        out += ",quantity=\"";
        out += quantity;  // the program's own column names: letters and digits
        out += '"';
    }
}

// The JSON Lines object of an entry, without its LF.
void AppendEntryJson(std::string& out, const History& h, const Entry& entry, EntryRecord& storage) {
    // Only an LF that this call appended is removed; when the writer appends nothing, the string
    // is left untouched.
    const std::size_t start = out.size();
    AppendJsonRecord(out, RecordOfEntry(h, entry, storage));
    if (out.size() > start && out.back() == '\n') out.pop_back();
}

std::string Utf8(const char* win1251) { return Win1251ToUtf8(win1251); }

// A message as the page shows it: its leading " - " and line breaks left out.
std::string MessageText(const char* win1251) {
    std::string text = Utf8(win1251);
    // Example: " - text\r\nmore" becomes "text more": the prefix is cut, CR is dropped and LF
    // turns into a space.
    if (text.compare(0, 3, " - ") == 0) text.erase(0, 3);
    std::string out;
    for (const char c : text) {
        if (c == '\r') continue;
        out += c == '\n' ? ' ' : c;
    }
    // Trailing spaces and no-break spaces are cut, the latter being the bytes C2 A0 in UTF-8,
    // popped one byte at a time.
    while (!out.empty() && (out.back() == ' ' || static_cast<unsigned char>(out.back()) == 0xA0 ||
                            static_cast<unsigned char>(out.back()) == 0xC2))
        out.pop_back();
    return out;
}

void AppendJsonText(std::string& out, const std::string& utf8) { AppendJsonString(out, utf8.data(), utf8.size()); }

void AppendTexts(std::string& out) {
    // The page's labels, converted from Windows-1251 to UTF-8; the console messages are passed
    // through MessageText so that their prefix and line breaks are gone.
    out += "\"texts\":{\"title\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_TITLE.c_str()));
    out += ",\"port\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_PORT.c_str()));
    out += ",\"error\":";
    AppendJsonText(out, MessageText(TEXT_ERROR.c_str()));
    out += ",\"address\":";
    AppendJsonText(out, MessageText(TEXT_ADDRESS_LABEL.c_str()));
    out += ",\"ago\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_AGO.c_str()));
    out += ",\"none\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_NO_READINGS.c_str()));
    out += ",\"stopped\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_STOPPED.c_str()));
    out += ",\"failures\":";
    AppendJsonText(out, Utf8(PLOT_FAILURE_STRIP.c_str()));
    out += ",\"messages\":{";
    // Each code is looked up, and one that has no message is left out. "259", no data, always
    // comes from the page's own text.
    const int codes[] = {1, 2, 3, 4, 256, 257, 258};
    bool first = true;
    for (const int code : codes) {
        const char* message = ResultMessage(code);
        if (message == nullptr) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        AppendNumber(out, code);
        out += "\":";
        AppendJsonText(out, MessageText(message));
    }
    out += ",\"259\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_NO_DATA.c_str()));
    out += "}}";
}

// A parameter's title on the page: "ЭДС (emf)", "Параметр (Z=10h, R=30h) (z10r30)".
std::string Title(const ParameterRow& row) {
    // Example: a caption "Name:\r\n" gives "Name", as trailing line breaks and colons are removed.
    std::string caption = Utf8(row.caption);
    while (!caption.empty() && (caption.back() == '\n' || caption.back() == '\r' || caption.back() == ':'))
        caption.pop_back();
    return caption;
}

void AppendColumns(std::string& out, const History& h) {
    out += "\"columns\":[";
    // One object per parameter row: the raw column name, the label and title in UTF-8, and whether
    // the column is text.
    for (std::size_t i = 0; i < h.rows.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"column\":";
        AppendJsonString(out, h.rows[i].column, std::char_traits<char>::length(h.rows[i].column));
        out += ",\"label\":";
        AppendJsonText(out, Utf8(h.rows[i].label));
        out += ",\"title\":";
        AppendJsonText(out, Title(h.rows[i]));
        out += ",\"text\":";
        out += IsTextParameter(h.rows[i]) ? "true" : "false";
        out += '}';
    }
    out += ']';
}

// The history reduced to the chart's pixel columns, by --plot's own reduction.
void AppendChart(std::string& out, const History& h) {
    // Describes the history's rows as a log header, so the plot code built for log files reduces
    // the history the same way. snprintf cuts a name to the size of column.name.
    LogHeader header{};
    header.count = static_cast<int>(h.rows.size());
    for (int c = 0; c < header.count; ++c) {
        LogColumn& column = header.columns[c];
        std::snprintf(column.name, sizeof column.name, "%s", h.rows[static_cast<std::size_t>(c)].column);
        column.z = h.rows[static_cast<std::size_t>(c)].z;
        column.r = h.rows[static_cast<std::size_t>(c)].r;
        column.text = IsTextParameter(h.rows[static_cast<std::size_t>(c)]);
    }
    out += "\"chart\":";
    // With no kept records (last below first) the chart is null and no plot is built.
    if (HistoryLastSeq(h) < HistoryFirstSeq(h)) {
        out += "null";
        return;
    }
    std::unique_ptr<PlotSurvey> survey(new PlotSurvey);
    PlotSurveyStart(*survey);
    std::unique_ptr<LogRow> row(new LogRow{});
    HistoryRecord record;
    // Reuses one record and one row for every sequence number and overwrites only the first
    // record.count cells. Kinds map ENTRY_NUMBER to Number, ENTRY_TEXT to Text and any other to
    // None.
    const auto rowOf = [&](long long seq) {
        HistoryAt(h, seq, record);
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
    // The survey sees every record before PlotStart sets the plot up from it; the second pass then
    // adds the same range, first to last, into the plot.
    for (long long seq = HistoryFirstSeq(h); seq <= HistoryLastSeq(h); ++seq) {
        rowOf(seq);
        PlotSurveyRow(*survey, *row);  // past 32 instruments, the rest are left out
    }
    std::unique_ptr<Plot> plot(new Plot);
    PlotStart(*plot, header, *survey);
    for (long long seq = HistoryFirstSeq(h); seq <= HistoryLastSeq(h); ++seq) {
        rowOf(seq);
        PlotAddRow(*plot, *row);
    }
    // The chart's span in milliseconds, its width in pixel columns, the palette and one panel per
    // plotted column.
    out += "{\"from\":";
    AppendNumber(out, plot->fromMs);
    out += ",\"to\":";
    AppendNumber(out, plot->toMs);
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
    for (std::size_t p = 0; p < plot->panels.size(); ++p) {
        const PlotPanel& panel = plot->panels[p];
        if (p > 0) out += ',';
        out += "{\"column\":";
        const char* name = plot->header.columns[panel.column].name;
        AppendJsonString(out, name, std::char_traits<char>::length(name));
        out += ",\"failed\":[";
        bool first = true;
        // Only pixel columns with a failure mark are listed.
        for (int c = 0; c < PLOT_COLUMNS; ++c) {
            if (panel.failed[static_cast<std::size_t>(c)] == 0) continue;
            if (!first) out += ',';
            first = false;
            AppendNumber(out, c);
        }
        out += "],\"series\":[";
        // One series per plotted instrument; colour is k, an index into the colours array above.
        for (int k = 0; k < plot->instruments; ++k) {
            const PlotSeries& s = SeriesOf(*plot, static_cast<int>(p), k);
            if (k > 0) out += ',';
            out += "{\"address\":";
            AppendNumber(out, s.address);
            out += ",\"colour\":";
            AppendNumber(out, k);
            out += ",\"bins\":[";
            bool firstBin = true;
            // Only bins flagged BIN_FILLED are written, each as [column, first, low, high, last,
            // flags], for example [12,1.5,1.2,1.9,1.7,F].
            for (int c = 0; c < PLOT_COLUMNS; ++c) {
                const unsigned char flags = s.flags[static_cast<std::size_t>(c)];
                if ((flags & BIN_FILLED) == 0) continue;
                const PlotBin& b = s.bins[static_cast<std::size_t>(c)];
                if (!firstBin) out += ',';
                firstBin = false;
                out += '[';
                AppendNumber(out, c);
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

bool ParseSince(const std::string& text, long long& since) {
    // At most 18 digits keeps the value below 10^18, well inside long long, so the loop cannot
    // overflow. "42" gives 42, while "" or "4a" give false. On false, since may already hold some
    // of the digits.
    if (text.empty() || text.size() > 18) return false;
    since = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        since = since * 10 + (c - '0');
    }
    return true;
}

void AppendLatest(std::string& out, const History& h) {
    // Instruments with no latest record are skipped; the array is followed by an LF.
    std::unique_ptr<EntryRecord> storage(new EntryRecord);
    out += '[';
    bool first = true;
    for (const Instrument& instrument : h.instruments) {
        if (!instrument.hasLatest) continue;
        if (!first) out += ',';
        first = false;
        AppendEntryJson(out, h, instrument.latest, *storage);
    }
    out += "]\n";
}

void AppendReadings(std::string& out, const History& h, long long since) {
    std::unique_ptr<EntryRecord> storage(new EntryRecord);
    std::unique_ptr<Entry> entry(new Entry);
    HistoryRecord record;
    // Starts after since but never before the oldest kept record. With first 500: since 100 gives
    // from 500, and since 700 gives 701. With last 2000 and from 701, to is cut to 1700. When
    // since is at or past the last record, from exceeds to and records stays empty.
    long long from = since + 1 < HistoryFirstSeq(h) ? HistoryFirstSeq(h) : since + 1;
    long long to = HistoryLastSeq(h);
    if (to - from + 1 > READINGS_PER_ANSWER) to = from + READINGS_PER_ANSWER - 1;
    out += "{\"first\":";
    AppendNumber(out, HistoryFirstSeq(h));
    out += ",\"last\":";
    AppendNumber(out, HistoryLastSeq(h));
    // Records the server had no room for at the hand-over: never numbered, so a follower that
    // sees this grow knows readings are missing between the numbers.
    out += ",\"dropped\":";
    AppendNumber(out, h.handoverDropped);
    out += ",\"records\":[";
    for (long long seq = from; seq <= to; ++seq) {
        HistoryAt(h, seq, record);
        EntryFromHistory(h, record, *entry);
        if (seq > from) out += ',';
        const std::size_t start = out.size();
        AppendEntryJson(out, h, *entry, *storage);
        // The sequence number first: {"seq":N,"time":...
        out.insert(start + 1, "\"seq\":" + std::to_string(seq) + ",");
    }
    out += "]}\n";
}

void AppendMetrics(std::string& out, const History& h) {
    // Every family's HELP and TYPE is written, even when it has no samples.
    AppendFamily(out, "trivelon_reading_value", "gauge",
                 "The last value read without error, per instrument and quantity (the instrument's own unit).");
    for (const Instrument& instrument : h.instruments) {
        for (std::size_t q = 0; q < instrument.quantities.size(); ++q) {
            const QuantityCounts& counts = instrument.quantities[q];
            // q indexes h.rows too, as each instrument's quantities follow the parameter rows.
            // Quantities with no good value, and text quantities, give no sample.
            if (!counts.hasGood || IsTextParameter(h.rows[q])) continue;
            out += "trivelon_reading_value";
            AppendLabels(out, h, instrument.address, h.rows[q].column);
            out += "} ";
            AppendSampleFloat(out, counts.lastGood);
            out += '\n';
        }
    }
    AppendFamily(out, "trivelon_reading_result_code", "gauge",
                 "The result code of the latest reading: 0 fine, 1-255 the instrument's error, 256 no reply, "
                 "257 a bad frame, 258 a port error, 259 no data.");
    for (const Instrument& instrument : h.instruments) {
        for (std::size_t q = 0; q < instrument.quantities.size(); ++q) {
            const QuantityCounts& counts = instrument.quantities[q];
            // Quantities with no counted exchange are left out of this family and of the two that
            // follow.
            if (counts.durationCount == 0) continue;
            out += "trivelon_reading_result_code";
            AppendLabels(out, h, instrument.address, h.rows[q].column);
            out += "} ";
            AppendNumber(out, counts.lastResult);
            out += '\n';
        }
    }
    AppendFamily(out, "trivelon_readings_total", "counter", "Readings taken, by outcome.");
    for (const Instrument& instrument : h.instruments) {
        for (std::size_t q = 0; q < instrument.quantities.size(); ++q) {
            const QuantityCounts& counts = instrument.quantities[q];
            if (counts.durationCount == 0) continue;
            // One sample per outcome, written even when its count is zero.
            for (int o = 0; o < 6; ++o) {
                out += "trivelon_readings_total";
                AppendLabels(out, h, instrument.address, h.rows[q].column);
                out += ",outcome=\"";
                out += OUTCOMES[o];
                out += "\"} ";
                AppendNumber(out, counts.byOutcome[o]);
                out += '\n';
            }
        }
    }
    AppendFamily(out, "trivelon_exchange_duration_seconds", "histogram",
                 "How long each exchange with an instrument took, request to the end of the reply or the time-out.");
    for (const Instrument& instrument : h.instruments) {
        for (std::size_t q = 0; q < instrument.quantities.size(); ++q) {
            const QuantityCounts& counts = instrument.quantities[q];
            if (counts.durationCount == 0) continue;
            // Prometheus buckets are cumulative, so each le line carries the running sum. Buckets
            // 3, 2, 0 are written as 3, 5, 5. durationBuckets has one more entry than there are
            // bounds, and the last one is written with le="+Inf".
            long long cumulative = 0;
            for (int b = 0; b <= HISTOGRAM_BOUND_COUNT; ++b) {
                cumulative += counts.durationBuckets[b];
                out += "trivelon_exchange_duration_seconds_bucket";
                AppendLabels(out, h, instrument.address, h.rows[q].column);
                out += ",le=\"";
                if (b < HISTOGRAM_BOUND_COUNT)
                    AppendSampleValue(out, HISTOGRAM_BOUNDS[b]);
                else
                    out += "+Inf";
                out += "\"} ";
                AppendNumber(out, cumulative);
                out += '\n';
            }
            out += "trivelon_exchange_duration_seconds_sum";
            AppendLabels(out, h, instrument.address, h.rows[q].column);
            out += "} ";
            AppendSampleValue(out, counts.durationSum);
            out += "\ntrivelon_exchange_duration_seconds_count";
            AppendLabels(out, h, instrument.address, h.rows[q].column);
            out += "} ";
            AppendNumber(out, counts.durationCount);
            out += '\n';
        }
    }
    AppendFamily(out, "trivelon_log_lines_lost_total", "counter",
                 "Lines (rows) that could not be written to a log file.");
    for (int i = 0; i < 3; ++i) {
        if (h.linesLost[i] < 0) continue;
        out += "trivelon_log_lines_lost_total{log=\"";
        out += LOG_NAMES[i];
        out += "\"} ";
        AppendNumber(out, h.linesLost[i]);
        out += '\n';
    }
    AppendFamily(out, "trivelon_history_records", "gauge", "Records the server keeps for its page and /api/readings.");
    out += "trivelon_history_records ";
    // The number of kept records: first 101 and last 600 give 500.
    AppendNumber(out, HistoryLastSeq(h) - HistoryFirstSeq(h) + 1);
    out += '\n';
    AppendFamily(out, "trivelon_handover_dropped_total", "counter",
                 "Records the watch could not hand over because the server had not taken the ones before.");
    out += "trivelon_handover_dropped_total ";
    AppendNumber(out, h.handoverDropped);
    out += '\n';
}

void AppendView(std::string& out, const History& h, long long nowMs) {
    // The object's fields, in order: now, seq, intervalMs, port, texts, columns, instruments and
    // chart, followed by an LF.
    std::unique_ptr<EntryRecord> storage(new EntryRecord);
    out += "{\"now\":";
    AppendNumber(out, nowMs);
    out += ",\"seq\":";
    AppendNumber(out, HistoryLastSeq(h));
    out += ",\"intervalMs\":";
    AppendNumber(out, h.intervalMs);
    out += ",\"port\":";
    AppendJsonText(out, h.port);
    out += ',';
    AppendTexts(out);
    out += ',';
    AppendColumns(out, h);
    out += ",\"instruments\":[";
    bool first = true;
    for (const Instrument& instrument : h.instruments) {
        if (!first) out += ',';
        first = false;
        out += "{\"address\":";
        AppendNumber(out, instrument.address);
        out += ",\"name\":";
        // The name is written only when it was read and its result code is 0; otherwise it is
        // null.
        if (instrument.named && instrument.nameResult == 0)
            AppendJsonText(out, instrument.name);
        else
            out += "null";
        out += ",\"record\":";
        if (instrument.hasLatest)
            AppendEntryJson(out, h, instrument.latest, *storage);
        else
            out += "null";
        out += '}';
    }
    out += "],";
    AppendChart(out, h);
    out += "}\n";
}
