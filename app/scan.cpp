// The whole bus: every address asked for its name, every instrument that answers reported.
#include "app/modes.h"
#include "app/session.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/report.h"
#include "console/texts.h"

namespace {

constexpr int ADDRESS_COUNT = 256;

}  // namespace

bool RunScan(const CommandLine& line) {
    InstrumentLink link;
    PointLink(link, line);
    PrintConsoleText(TEXT_SCAN.c_str());
    PrintPort(line.port);
    Output(": \r\n", 4);
    int found = 0;
    for (int address = 0; address < ADDRESS_COUNT; ++address) {
        const int result = link.Exchange(address, OP_READ, 0x00, 0x00, 0);
        // An instrument that answers with one of its error codes is there too; a silent
        // address, a garbled frame or a port error is a dot.
        if (result >= RESULT_NO_REPLY) {
            Output(".", 1);
            continue;
        }
        ++found;
        PrintConsoleText(TEXT_FOUND.c_str());
        OutputFormat("%d \r\n\n", address);
        PrintConsoleText(CAPTION_NAME.c_str());
        PrintReport(link, result);
    }
    PrintConsoleText(TEXT_FOUND_COUNT.c_str());
    OutputFormat("%d\r\n", found);
    return found > 0;
}
