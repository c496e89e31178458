// Finds an instrument on serial port 1 by asking every address for its name, reports its
// name, EMF, pX/pH and temperature, and waits for a key.
#include "app/query_table.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/report.h"
#include "console/texts.h"
#include "link/instrument_link.h"
#include "platform/console.h"

namespace {

constexpr int PORT_NUMBER = 1;
constexpr int ADDRESS_COUNT = 256;
constexpr int PAUSE_AFTER_REPORT_MS = 100;

// Returns the first address whose instrument answers the name request, or -1.
int Search(InstrumentLink& link) {
    for (int address = 0; address < ADDRESS_COUNT; ++address) {
        if (link.Exchange(address, OP_READ, 0x00, 0x00, 0) == RESULT_OK) return address;
        Output(".", 1);
    }
    return -1;
}

}  // namespace

int main() {
    InstrumentLink link;
    SetTitleText(TEXT_TITLE.c_str());
    link.portNumber = PORT_NUMBER;

    PrintConsoleText(TEXT_SEARCH.c_str());
    OutputFormat("%d: \r\n", link.portNumber);
    const int address = Search(link);
    if (address < 0) {
        PrintConsoleText(TEXT_NOT_FOUND.c_str());
    } else {
        PrintConsoleText(TEXT_FOUND.c_str());
        OutputFormat("%d \r\n\n", address);
        for (const QueryRow& row : QueryTable) {
            PrintConsoleText(row.caption);
            const int result = row.ownExchange ? link.Exchange(address, OP_READ, row.z, row.r, 0) : RESULT_OK;
            PrintReport(link, result);
            PauseMs(PAUSE_AFTER_REPORT_MS);
        }
    }
    PrintConsoleText(TEXT_KEY_PROMPT.c_str());
    WaitKey();
    return 0;
}
