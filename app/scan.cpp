// The whole bus: every address asked for its name, every instrument that answers reported.
#include "app/scan.h"

#include "app/modes.h"
#include "app/session.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/report.h"
#include "console/texts.h"
#include "platform/signals.h"

int ScanBus(InstrumentLink& link, const CommandLine& line, int* found, Sinks* sinks) {
    PrintConsoleText(TEXT_SCAN.c_str());
    PrintPort(line.port);
    Output(": \r\n", 4);
    int count = 0;
    for (int address = 0; address < INSTRUMENT_ADDRESSES; ++address) {
        // A watch's Ctrl+C during its scan (--address all): after the address in progress, and
        // what was found so far is not taken for the bus.
        if (StopRequested()) {
            PrintConsoleText(TEXT_SEARCH_STOPPED.c_str());
            return 0;
        }
        const int result = link.Exchange(address, OP_READ, 0x00, 0x00, 0);
        // An instrument that answers with one of its error codes is there too; a silent
        // address, a garbled frame or a port error is a dot.
        if (result >= RESULT_NO_REPLY) {
            Output(".", 1);
            continue;
        }
        found[count++] = address;
        if (sinks != nullptr) RecordFound(*sinks, line, address, result, LastReading);
        PrintConsoleText(TEXT_FOUND.c_str());
        OutputFormat("%d \r\n\n", address);
        PrintConsoleText(CAPTION_NAME.c_str());
        PrintReport(link, result);
    }
    PrintConsoleText(TEXT_FOUND_COUNT.c_str());
    OutputFormat("%d\r\n", count);
    return count;
}

bool RunScan(const CommandLine& line, Sinks& sinks) {
    InstrumentLink link;
    PointLink(link, line);
    int found[INSTRUMENT_ADDRESSES];
    return ScanBus(link, line, found, &sinks) > 0;
}
