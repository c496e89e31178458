/*
 * Sets the console title, points a fresh link at the chosen port, asks addresses 0 to 255 in turn
 * for their name until one answers, then walks the query table and prints each row's caption and
 * report. The name row is not asked again: its report shows the frames the search's successful
 * exchange left in the link. Returns true only when an instrument was found and every row's result
 * was RESULT_OK.
 */
#include "app/dialogue.h"

#include <cstdio>

#include "app/query_table.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/report.h"
#include "console/texts.h"
#include "link/instrument_link.h"
#include "platform/console.h"

namespace {

constexpr int ADDRESS_COUNT = 256;
constexpr int PAUSE_AFTER_REPORT_MS = 100;

// Returns the first address whose instrument answers the name request, or -1.
int Search(InstrumentLink& link) {
    for (int address = 0; address < ADDRESS_COUNT; ++address) {
        // The request with both arguments 0x00 is the name row of the query table; the first
        // address that answers it ends the search, and each silent one leaves a dot.
        if (link.Exchange(address, OP_READ, 0x00, 0x00, 0) == RESULT_OK) return address;
        Output(".", 1);
    }
    return -1;
}

}  // namespace

bool SearchAndReport(const PortChoice& port) {
    InstrumentLink link;
    SetTitleText(TEXT_TITLE.c_str());
    link.portNumber = port.number;
    // The "%s" form copies the path cut to the buffer's size and always ends it with a terminator.
    std::snprintf(link.portName, sizeof link.portName, "%s", port.path);

    // The port as the user knows it: its number, or the path as given.
    PrintConsoleText(TEXT_SEARCH.c_str());
    // An empty path means the port was chosen by number, so the number is printed instead.
    if (port.path[0] != '\0') {
        PrintUtf8Text(port.path);
        Output(": \r\n", 4);
    } else {
        OutputFormat("%d: \r\n", link.portNumber);
    }
    const int address = Search(link);
    if (address < 0) {
        PrintConsoleText(TEXT_NOT_FOUND.c_str());
        return false;
    }
    PrintConsoleText(TEXT_FOUND.c_str());
    OutputFormat("%d \r\n\n", address);
    bool allRead = true;
    for (const QueryRow& row : QueryTable) {
        PrintConsoleText(row.caption);
        // The name row (ownExchange false) counts as read, and PrintReport then shows the search's
        // frames still held in the link.
        const int result = row.ownExchange ? link.Exchange(address, OP_READ, row.z, row.r, 0) : RESULT_OK;
        PrintReport(link, result);
        if (result != RESULT_OK) allRead = false;
        // The pause follows every row, whether it was read or not.
        PauseMs(PAUSE_AFTER_REPORT_MS);
    }
    return allRead;
}
