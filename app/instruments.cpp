/*
 * Chooses the addresses a mode talks to: a whole-bus scan, the given list, the single --address,
 * or the first instrument a search finds.
 */
#include "app/instruments.h"

#include "app/scan.h"
#include "app/session.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/texts.h"
#include "platform/signals.h"

int FindInstruments(InstrumentLink& link, const CommandLine& line, int* addresses, Sinks* found) {
    if (line.allAddresses) return ScanBus(link, line, addresses, found);
    // A list is copied as given, without asking any of its addresses; the search runs only when
    // the list is empty.
    for (int i = 0; i < line.addressCount; ++i) addresses[i] = line.addresses[i];
    if (line.addressCount > 0) return line.addressCount;
    addresses[0] = FindInstrument(link, line);
    return addresses[0] >= 0 ? 1 : 0;
}

int FindInstrument(InstrumentLink& link, const CommandLine& line) {
    // A known address is only announced; no exchange is made to check that an instrument answers
    // there.
    if (line.address >= 0) {
        PrintInstrumentLine(line.address, line.port);
        return line.address;
    }
    PrintConsoleText(TEXT_SEARCH.c_str());
    PrintPort(line.port);
    Output(": \r\n", 4);
    const int address = Search(link);
    if (address < 0) {
        // A watch stopped by a signal during the search did not find nothing: it was stopped.
        PrintConsoleText(StopRequested() ? TEXT_SEARCH_STOPPED.c_str() : TEXT_NOT_FOUND.c_str());
        return -1;
    }
    PrintConsoleText(TEXT_FOUND.c_str());
    OutputFormat("%d \r\n\n", address);
    return address;
}
