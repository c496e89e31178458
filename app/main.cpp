// Without arguments: finds an instrument on serial port 1 by asking every address for its
// name, reports its name, EMF, pX/pH and temperature, and waits for a key. With options:
// the same work, or another, as a command-line tool with an exit status.
#include "app/command_line.h"
#include "app/dialogue.h"
#include "app/port_listing.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/texts.h"
#include "platform/console.h"

#ifndef TRIVELON_VERSION
#define TRIVELON_VERSION "unknown"
#endif

namespace {

constexpr int EXIT_ALL_DONE = 0;
constexpr int EXIT_SOMETHING_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// One line on standard error: what is wrong, and where help is.
void PrintUsageError(const UsageError& error) {
    PrintErrorText(TEXT_USAGE_PREFIX.c_str());
    PrintErrorText(error.message);
    if (error.argument[0] != '\0') {
        PrintErrorText(": ");
        PrintErrorUtf8Text(error.argument);
    }
    PrintErrorText(TEXT_USAGE_HINT.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    UsageError error;
    if (!ParseCommandLine(argc, argv, line, error)) {
        PrintUsageError(error);
        return EXIT_USAGE;
    }
    switch (line.mode) {
        case Mode::Help:
            PrintLongConsoleText(TEXT_HELP.c_str());
            return EXIT_ALL_DONE;
        case Mode::Version:
            Output("trivelon " TRIVELON_VERSION "\r\n", static_cast<int>(sizeof("trivelon " TRIVELON_VERSION "\r\n") - 1));
            return EXIT_ALL_DONE;
        case Mode::ListPorts:
            PrintPortList("");
            return EXIT_ALL_DONE;
        case Mode::SearchAndRead:
            return SearchAndReport(line.port) ? EXIT_ALL_DONE : EXIT_SOMETHING_FAILED;
        case Mode::Dialogue:
            break;
    }
    SearchAndReport(line.port);
    PrintConsoleText(TEXT_KEY_PROMPT.c_str());
    WaitKey();
    return EXIT_ALL_DONE;
}
