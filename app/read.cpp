// One reading: the search (or the instrument at --address), its name and its parameters.
#include "app/instruments.h"
#include "app/modes.h"
#include "app/parameters.h"
#include "app/session.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/report.h"
#include "console/texts.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/signals.h"

namespace {

constexpr int PAUSE_AFTER_REPORT_MS = 100;

}  // namespace

namespace {

// One instrument's name and parameters, reported; its record. Asked at a known address the name
// takes its own exchange; found by the search, it is the search's.
bool ReadInstrument(InstrumentLink& link, const CommandLine& line, int address, bool searched, Sinks& sinks,
                    const LocalTime& time) {
    bool allRead = true;
    const int nameResult = searched ? RESULT_OK : link.Exchange(address, OP_READ, 0x00, 0x00, 0);
    PrintConsoleText(CAPTION_NAME.c_str());
    PrintReport(link, nameResult);
    if (nameResult != RESULT_OK) allRead = false;
    PauseMs(PAUSE_AFTER_REPORT_MS);

    ParameterRow rows[READ_PARAMETERS_MAX];
    const int count = ParameterRows(line, rows);
    Taken taken[READ_PARAMETERS_MAX];
    for (int i = 0; i < count; ++i) {
        PrintConsoleText(rows[i].caption);
        const int result = ReadParameter(link, address, rows[i].z, rows[i].r, taken[i]);
        PrintReport(link, result, taken[i].reading);
        if (taken[i].result != RESULT_OK) allRead = false;
        PauseMs(PAUSE_AFTER_REPORT_MS);
    }
    char port[SERIAL_DEVICE_NAME_SIZE];
    PortText(line.port, port);
    SinksTake(sinks, Record{RecordKind::Readings, time, port, address, rows, taken, count});
    return allRead;
}

}  // namespace

bool RunRead(const CommandLine& line, Sinks& sinks) {
    InstrumentLink link;
    PointLink(link, line);
    int addresses[INSTRUMENT_ADDRESSES];
    // The scan of --address all ends at Ctrl+C or SIGTERM after the exchange in progress, as
    // --scan does (none read then); the readings after it end at a signal as they always have.
    if (line.allAddresses) DeferEndingSignals();
    const int instruments = FindInstruments(link, line, addresses);
    if (instruments == 0) return false;
    if (line.allAddresses) StopDeferringSignals();  // one that came as the scan ended ends the program now
    const bool several = SeveralInstruments(line);
    const bool searched = !several && line.address < 0;
    const LocalTime time = LocalTimeNow();  // the rows of one reading share its time
    bool allRead = true;
    for (int k = 0; k < instruments; ++k) {
        if (several) PrintInstrumentLine(addresses[k], line.port);
        if (!ReadInstrument(link, line, addresses[k], searched, sinks, time)) allRead = false;
    }
    SinksCycleEnd(sinks);
    return allRead;
}
