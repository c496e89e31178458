/*
 * Shared steps for every mode that talks to an instrument. PointLink copies the command line's
 * port and reply window into the link. Search asks each address from 0 up for its name and stops
 * at the first that answers. ReadParameter and RecordFound both turn a link reading into a Taken
 * through Take. RecordFound then hands that Taken to the sinks as a Found record and closes the
 * sinks' cycle.
 */
#include "app/session.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "console/console_text.h"
#include "console/output.h"
#include "console/texts.h"
#include "platform/clock.h"
#include "platform/signals.h"

namespace {

// The search covers addresses 0 through 255, one exchange each.
constexpr int ADDRESS_COUNT = 256;

}  // namespace

void PointLink(InstrumentLink& link, const CommandLine& line) {
    const PortChoice& port = line.port;
    link.replyWindowMs = line.timeoutMs;
    link.portNumber = port.number;
    // snprintf cuts an over-long path to fit portName and always ends it with a terminator.
    std::snprintf(link.portName, sizeof link.portName, "%s", port.path);
}

void PrintPort(const PortChoice& port) {
    if (port.path[0] != '\0')
        PrintUtf8Text(port.path);
    else
        OutputFormat("%d", port.number);
}

int Search(InstrumentLink& link) {
    for (int address = 0; address < ADDRESS_COUNT; ++address) {
        // Checked before each exchange, so a requested stop ends the search after the address in
        // progress at most.
        if (StopRequested()) return -1;  // a watch's Ctrl+C: not 51 s more on a silent line
        if (link.Exchange(address, OP_READ, 0x00, 0x00, 0) == RESULT_OK) return address;
        Output(".", 1);
    }
    return -1;
}

namespace {

void Take(int result, const Reading& reading, Taken& taken) {
    taken.hasValue = reading.valueReady != 0;
    taken.value = reading.value;
    taken.hasText = reading.textReady != 0;
    std::memcpy(taken.text, reading.text, sizeof taken.text);
    // An OK exchange that readied neither a value nor a text is kept as READING_NO_DATA rather
    // than OK.
    taken.result = result == RESULT_OK && !taken.hasValue && !taken.hasText ? READING_NO_DATA : result;
}

}  // namespace

bool AllPortErrors(const Taken* taken, int count) {
    for (int i = 0; i < count; ++i)
        if (taken[i].result != RESULT_PORT_ERROR) return false;
    // With no readings at all the answer is false, so an empty set never counts as a missing port.
    return count > 0;
}

int ReadParameter(InstrumentLink& link, int address, int z, int r, Taken& taken) {
    const auto start = std::chrono::steady_clock::now();
    const int result = link.Exchange(address, OP_READ, z, r, 0, taken.reading);
    Take(result, taken.reading, taken);
    // The span covers the exchange and Take, timed on the steady clock so wall-clock changes
    // cannot skew it.
    taken.exchangeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    return result;
}

void PrintInstrumentLine(int address, const PortChoice& port) {
    PrintConsoleText(TEXT_INSTRUMENT.c_str());
    OutputFormat("%d", address);
    PrintConsoleText(TEXT_AT_PORT.c_str());
    PrintPort(port);
    Output(" \r\n\n", 4);
}

void PortText(const PortChoice& port, char (&text)[SERIAL_DEVICE_NAME_SIZE]) {
    if (port.path[0] != '\0')
        std::snprintf(text, sizeof text, "%s", port.path);
    else
        std::snprintf(text, sizeof text, "%d", port.number);
}

void RecordFound(Sinks& sinks, const CommandLine& line, int address, int result, const Reading& reading) {
    // Static, so one Taken is reused on every call and holds the last found instrument's reading
    // until the next.
    static Taken name;
    Take(result, reading, name);
    char port[SERIAL_DEVICE_NAME_SIZE];
    PortText(line.port, port);
    SinksTake(sinks, Record{RecordKind::Found, LocalTimeNow(), port, address, nullptr, &name, 1});
    // The cycle ends right after its one Found record, so each found instrument forms a cycle of
    // its own in the sinks.
    SinksCycleEnd(sinks);
}
