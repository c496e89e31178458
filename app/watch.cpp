// Logging over time: the parameters read again and again, cycle k starting at t0 + k·interval
// on the monotonic clock. A late cycle does not shift the ones after it: one that overruns its
// slot starts the next at once. It ends after the count, at a key press, Ctrl+C or SIGTERM,
// always after the row in progress.
#include <chrono>
#include <cstdio>

#include "app/modes.h"
#include "app/parameters.h"
#include "app/session.h"
#include "console/console_text.h"
#include "console/format_value.h"
#include "console/output.h"
#include "console/report.h"
#include "console/texts.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/signals.h"

namespace {

long long SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PrintClock(const LocalTime& time) {
    OutputFormat("%02d:%02d:%02d.%03d", time.hour, time.minute, time.second, time.millisecond);
}

// A cycle in one line: the time, then each parameter's value, text or error code.
void PrintCycleLine(const LocalTime& time, const ParameterRow* rows, const Taken* taken, int count) {
    PrintClock(time);
    for (int i = 0; i < count; ++i) {
        Output("  ", 2);
        PrintConsoleText(rows[i].label);
        Output(" ", 1);
        if (taken[i].result != RESULT_OK) {
            PrintConsoleText(TEXT_ERROR.c_str());
            OutputFormat("%d", taken[i].result);
        } else if (taken[i].hasValue) {
            char text[FORMAT_VALUE_SIZE];
            FormatValue(taken[i].value, text);
            OutputFormat("%s", text);
        } else if (taken[i].hasText) {
            OutputFormat("%s", taken[i].text);
        } else {
            Output("-", 1);
        }
    }
    Output("\r\n", 2);
}

}  // namespace

bool RunWatch(const CommandLine& line, CsvLog& log) {
    InstrumentLink link;
    PointLink(link, line.port);
    // A signal now ends the loop after the row in progress, not the program mid-row; during
    // the search, after the address in progress, with no instrument found.
    DeferEndingSignals();
    const int address = FindInstrument(link, line);
    if (address < 0) return false;

    ParameterRow rows[READ_PARAMETERS_MAX];
    const int count = ParameterRows(line, rows);
    if (log.open) CsvHeader(log, rows, count);
    Taken taken[READ_PARAMETERS_MAX];
    bool allRead = true;
    const long long interval = static_cast<long long>(line.watchSeconds * 1e9 + 0.5);
    const long long t0 = SteadyNanoseconds();
    StartKeyWatch();
    for (long cycle = 0; line.count == 0 || cycle < line.count; ++cycle) {
        if (cycle > 0 && WaitUntilOrKey(t0 + cycle * interval)) break;
        const LocalTime time = LocalTimeNow();
        if (line.verbose) {
            PrintClock(time);
            Output("\r\n", 2);
        }
        for (int i = 0; i < count; ++i) {
            const int result = ReadParameter(link, address, rows[i].z, rows[i].r, taken[i]);
            if (result != RESULT_OK) allRead = false;
            if (line.verbose) {
                PrintConsoleText(rows[i].caption);
                PrintReport(link, result);
            }
        }
        if (!line.verbose) PrintCycleLine(time, rows, taken, count);
        if (log.open) CsvRow(log, time, address, taken, count);
        if (StopRequested()) break;
    }
    StopKeyWatch();
    return allRead;
}
