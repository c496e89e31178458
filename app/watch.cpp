// Logging over time: the parameters read again and again, cycle k starting at t0 + k·interval
// on the monotonic clock (app/watch_schedule.h). It ends after the count, at a key press, Ctrl+C or SIGTERM,
// always after the row in progress.
#include <chrono>
#include <cstdio>

#include "app/instruments.h"
#include "app/modes.h"
#include "app/parameters.h"
#include "app/session.h"
#include "app/watch_schedule.h"
#include "console/console_text.h"
#include "console/format_value.h"
#include "console/output.h"
#include "console/report.h"
#include "console/texts.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "port/network_port.h"
#include "screen/live_table.h"
#include "serve/server.h"

namespace {

long long SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PrintClock(const LocalTime& time) {
    OutputFormat("%02d:%02d:%02d.%03d", time.hour, time.minute, time.second, time.millisecond);
}

// "Приборы номер 3, 5, 12 в последовательном порту P": the instruments of a watch.
void PrintInstrumentsLine(const int* addresses, int count, const PortChoice& port) {
    PrintConsoleText(TEXT_INSTRUMENTS.c_str());
    for (int k = 0; k < count; ++k) OutputFormat(k == 0 ? "%d" : ", %d", addresses[k]);
    PrintConsoleText(TEXT_AT_PORT.c_str());
    PrintPort(port);
    Output(" \r\n\n", 4);
}

// A cycle in one line: the time, the instrument's address when several are watched, then each
// parameter's value, text or error code.
void PrintCycleLine(const LocalTime& time, int address, const ParameterRow* rows, const Taken* taken, int count) {
    PrintClock(time);
    if (address >= 0) {
        Output("  ", 2);
        PrintConsoleText(TEXT_ADDRESS_LABEL.c_str());
        OutputFormat("%d", address);
    }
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

// Prints the device server's notes not said yet; returns those it printed.
unsigned SayNetworkNotes(unsigned said) {
    const unsigned notes = NetworkNotes() & ~said;
    if ((notes & NETWORK_NOTE_OTHER_SETTINGS) != 0) PrintConsoleText(TEXT_LINE_SETTINGS_OTHER.c_str());
    if ((notes & NETWORK_NOTE_COM_PORT_REFUSED) != 0) PrintConsoleText(TEXT_COM_PORT_REFUSED.c_str());
    if ((notes & NETWORK_NOTE_BINARY_REFUSED) != 0) PrintConsoleText(TEXT_BINARY_REFUSED.c_str());
    return notes;
}

}  // namespace

bool RunWatch(const CommandLine& line, Sinks& sinks) {
    InstrumentLink link;
    PointLink(link, line);
    // A signal now ends the loop after the row in progress, not the program mid-row; during
    // the search, after the address in progress, with no instrument found.
    DeferEndingSignals();
    // On a terminal the table, fed as a sink; --verbose and --lines keep the lines. It keeps
    // the names a scan finds (--address all), which go to no log; so does --serve's page.
    static LiveTable table;
    const bool tableWanted = !line.verbose && !line.lines;
    Sinks names{};
    if (tableWanted) AddSink(names, LiveTableSink(table));
    if (line.serve) AddSink(names, ServeSink());
    int addresses[INSTRUMENT_ADDRESSES];
    const int instruments = FindInstruments(link, line, addresses, &names);
    if (instruments == 0) return false;
    const bool several = SeveralInstruments(line);
    if (several) PrintInstrumentsLine(addresses, instruments, line.port);

    ParameterRow rows[READ_PARAMETERS_MAX];
    const int count = ParameterRows(line, rows);
    char port[SERIAL_DEVICE_NAME_SIZE];
    PortText(line.port, port);
    Taken taken[READ_PARAMETERS_MAX];  // one instrument's readings: its row and line go at once
    bool allRead = true;
    const long long interval = static_cast<long long>(line.watchSeconds * 1e9 + 0.5);
    Schedule schedule = StartSchedule(interval, SteadyNanoseconds());
    unsigned notesSaid = 0;
    StartKeyWatch();  // before the table, whose status line says whether a key ends the watch
    const bool drawn = tableWanted && sinks.count < SINKS_MAX &&
                       LiveTableStart(table, addresses, instruments, rows, count, port, interval, sinks) &&
                       AddSink(sinks, LiveTableSink(table));
    // The page's address, said before the table took the screen, stays in view in its status line.
    if (drawn && line.serve) ServeUrl(line.serveAddress, table.table.page, sizeof table.table.page);
    for (long long cycle = 0; line.count == 0 || cycle < line.count; ++cycle) {
        if (cycle > 0 && (drawn ? LiveTableWait(table, schedule.next) : WaitUntilOrKey(schedule.next))) break;
        const long long started = SteadyNanoseconds();
        const LocalTime time = LocalTimeNow();  // every instrument's row of the cycle has it
        if (line.verbose) {
            PrintClock(time);
            Output("\r\n", 2);
        }
        bool portMissing = true;
        for (int k = 0; k < instruments && !StopRequested(); ++k) {
            if (line.verbose && several) PrintInstrumentLine(addresses[k], line.port);
            for (int i = 0; i < count; ++i) {
                const int result = ReadParameter(link, addresses[k], rows[i].z, rows[i].r, taken[i]);
                if (taken[i].result != RESULT_OK) allRead = false;
                if (line.verbose) {
                    PrintConsoleText(rows[i].caption);
                    PrintReport(link, result, taken[i].reading);
                }
            }
            portMissing = portMissing && AllPortErrors(taken, count);
            // The logs first: a console that does not take its line (a paused terminal) must
            // not hold the record back.
            SinksTake(sinks, Record{RecordKind::Readings, time, port, addresses[k], rows, taken, count});
            if (!line.verbose && !drawn) PrintCycleLine(time, several ? addresses[k] : -1, rows, taken, count);
            if (SinksEnded(sinks)) break;
        }
        SinksCycleEnd(sinks);
        // What a device server's opening found (its line not as asked, no binary mode) may
        // show why replies fail: --verbose says each, once.
        if (line.verbose) notesSaid |= SayNetworkNotes(notesSaid);
        if (SinksEnded(sinks) || StopRequested()) break;
        NextCycle(schedule, started, SteadyNanoseconds(), portMissing);
    }
    StopKeyWatch();
    if (drawn) LiveTableEnd(table);
    return allRead && !SinksEnded(sinks);
}
