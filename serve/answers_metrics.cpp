// /metrics: the Prometheus text format 0.0.4.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console/utf8.h"
#include "log/csv.h"
#include "serve/answer_text.h"
#include "serve/answers.h"

namespace {

// Indexed like QuantityCounts::byOutcome. The order follows the result codes named in the
// result-code help: 0, then 1 to 255, then 256 to 259.
const char* const OUTCOMES[6] = {"ok", "instrument_error", "no_reply", "bad_frame", "port_error", "no_data"};
// Indexed like History::linesLost.
const char* const LOG_NAMES[3] = {"csv", "jsonl", "influx"};

// A sample value as Prometheus reads it: NaN, +Inf, -Inf or a number.
void AppendSampleValue(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        // The fewest digits that read back as the same double: 0.05, not 0.050000000000000003.
        char text[40];
        // Tries 15, 16 and then 17 significant digits and keeps the first text that strtod reads
        // back as the same double. When none of them matches, the 17-digit text is kept. Example:
        // 0.05 already reads back at 15 digits as "0.05".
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
    // NaN and the infinities are written by the double path as NaN, +Inf or -Inf.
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
        // DecodeUtf8 moves i past one character. A valid character is copied as its original
        // bytes, start to i. An invalid one becomes U+FFFD, whose UTF-8 is EF BF BD.
        const unsigned c = DecodeUtf8(text.data(), text.size(), i);
        if (c == UTF8_INVALID) out += "\xEF\xBF\xBD";
        else if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out.append(text, start, i - start);
    }
    out += '"';
}

// Writes the HELP and TYPE lines that come before a family's samples.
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
void AppendLabels(std::string& out, const std::string& portLabel, int address, const char* quantity) {
    // portLabel arrives already quoted and escaped, so it goes in as it is. The caller closes the
    // brace, after adding outcome or le where it needs them.
    out += "{port=";
    out += portLabel;
    out += ",address=\"";
    AppendNumber(out, address);
    out += '"';
    if (quantity != nullptr) {
        out += ",quantity=\"";
        out += quantity;  // the program's own column names: letters and digits
        out += '"';
    }
}

}  // namespace

void AppendMetrics(std::string& out, const History& h) {
    // The port label is escaped and quoted once here, then used for every sample.
    std::string port;  // the port's label value, escaped once
    AppendLabelValue(port, h.port);
    AppendFamily(out, "trivelon_reading_value", "gauge",
                 "The last value read without error, per instrument and quantity (the instrument's own unit).");
    for (const Instrument& instrument : h.instruments) {
        for (std::size_t q = 0; q < instrument.quantities.size(); ++q) {
            const QuantityCounts& counts = instrument.quantities[q];
            // q indexes both the instrument's counts and h.rows. A quantity with no good reading
            // yet, or a text parameter, has no number to report.
            if (!counts.hasGood || IsTextParameter(h.rows[q])) continue;
            out += "trivelon_reading_value";
            AppendLabels(out, port, instrument.address, h.rows[q].column);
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
            // A zero durationCount means no exchange has been made for this quantity yet, so all
            // three families below leave it out.
            if (counts.durationCount == 0) continue;
            out += "trivelon_reading_result_code";
            AppendLabels(out, port, instrument.address, h.rows[q].column);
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
            // All six outcomes are written, zeros included, so every counter exists from the first
            // exchange on.
            for (int o = 0; o < 6; ++o) {
                out += "trivelon_readings_total";
                AppendLabels(out, port, instrument.address, h.rows[q].column);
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
            // The buckets are kept one by one and summed here, since each "le" bucket counts
            // everything up to its bound. Example: counts 2, 3 and 1 with two bounds give le
            // bound0 2, le bound1 5 and +Inf 6.
            long long cumulative = 0;
            for (int b = 0; b <= HISTOGRAM_BOUND_COUNT; ++b) {
                cumulative += counts.durationBuckets[b];
                out += "trivelon_exchange_duration_seconds_bucket";
                AppendLabels(out, port, instrument.address, h.rows[q].column);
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
            AppendLabels(out, port, instrument.address, h.rows[q].column);
            out += "} ";
            AppendSampleValue(out, counts.durationSum);
            out += "\ntrivelon_exchange_duration_seconds_count";
            AppendLabels(out, port, instrument.address, h.rows[q].column);
            out += "} ";
            AppendNumber(out, counts.durationCount);
            out += '\n';
        }
    }
    AppendFamily(out, "trivelon_log_lines_lost_total", "counter",
                 "Lines (rows) that could not be written to a log file.");
    for (int i = 0; i < 3; ++i) {
        // A negative count marks a log that is not being written, so its series is left out.
        if (h.linesLost[i] < 0) continue;
        out += "trivelon_log_lines_lost_total{log=\"";
        out += LOG_NAMES[i];
        out += "\"} ";
        AppendNumber(out, h.linesLost[i]);
        out += '\n';
    }
    AppendFamily(out, "trivelon_history_records", "gauge", "Records the server keeps for its page and /api/readings.");
    out += "trivelon_history_records ";
    // The records kept, from the first to the last number inclusive. Example: 11 to 20 gives 10.
    AppendNumber(out, HistoryLastSeq(h) - HistoryFirstSeq(h) + 1);
    out += '\n';
    AppendFamily(out, "trivelon_handover_dropped_total", "counter",
                 "Records the watch could not hand over because the server had not taken the ones before.");
    out += "trivelon_handover_dropped_total ";
    AppendNumber(out, h.handoverDropped);
    out += '\n';
}
