// One reading: the search (or the instrument at --address), its name and its parameters.
#include "app/modes.h"
#include "app/parameters.h"
#include "app/session.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/report.h"
#include "console/texts.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

namespace {

constexpr int PAUSE_AFTER_REPORT_MS = 100;

}  // namespace

bool RunRead(const CommandLine& line, CsvLog& log) {
    InstrumentLink link;
    PointLink(link, line);
    bool allRead = true;
    const int address = FindInstrument(link, line);
    if (address < 0) return false;
    // Asked at a known address, the name takes its own exchange; found, it is the search's.
    const int nameResult = line.address >= 0 ? link.Exchange(address, OP_READ, 0x00, 0x00, 0) : RESULT_OK;
    // The name: the search's successful exchange, or the one just made.
    PrintConsoleText(CAPTION_NAME.c_str());
    PrintReport(link, nameResult);
    if (nameResult != RESULT_OK) allRead = false;
    PauseMs(PAUSE_AFTER_REPORT_MS);

    ParameterRow rows[READ_PARAMETERS_MAX];
    const int count = ParameterRows(line, rows);
    Taken taken[READ_PARAMETERS_MAX];
    const LocalTime time = LocalTimeNow();
    for (int i = 0; i < count; ++i) {
        PrintConsoleText(rows[i].caption);
        const int result = ReadParameter(link, address, rows[i].z, rows[i].r, taken[i]);
        PrintReport(link, result, taken[i].reading);
        if (taken[i].result != RESULT_OK) allRead = false;
        PauseMs(PAUSE_AFTER_REPORT_MS);
    }
    CsvRow(log, time, address, taken, count);
    return allRead;
}
