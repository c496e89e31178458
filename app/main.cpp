// Without arguments: finds an instrument on serial port 1 by asking every address for its
// name, reports its name, EMF, pX/pH and temperature, and waits for a key. With options:
// a command-line tool with an exit status (see --help).
#include <string>

#include "app/command_line.h"
#include "app/modes.h"
#include "app/parameters.h"
#include "app/port_listing.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/texts.h"
#include "log/csv_log.h"
#include "platform/arguments.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "plot/plot_run.h"

#include "trivelon_version.h"

namespace {

constexpr int EXIT_ALL_DONE = 0;
constexpr int EXIT_SOMETHING_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// One line on standard error: what is wrong, and where help is.
void PrintUsageError(const char* message, const char* argument) {
    PrintErrorText(TEXT_USAGE_PREFIX.c_str());
    PrintErrorText(message);
    if (argument[0] != '\0') {
        PrintErrorText(": ");
        PrintErrorUtf8Text(argument);
    }
    PrintErrorText(TEXT_USAGE_HINT.c_str());
}

int Status(bool allDone) { return allDone ? EXIT_ALL_DONE : EXIT_SOMETHING_FAILED; }

}  // namespace

int main(int argc, char** argv) {
    static CommandLine line;
    UsageError error;
    int count = 0;
    char** arguments = ProgramArguments(argc, argv, count);
    if (!ParseCommandLine(count, arguments, line, error)) {
        PrintUsageError(error.message, error.argument);
        return EXIT_USAGE;
    }
    switch (line.mode) {
        case Mode::Help:
            PrintLongConsoleText(TEXT_HELP.c_str());
            return EXIT_ALL_DONE;
        case Mode::Version: {
            static const char version[] = "trivelon " TRIVELON_VERSION_TEXT "\r\n";
            Output(version, static_cast<int>(sizeof version - 1));
            return EXIT_ALL_DONE;
        }
        case Mode::ListPorts:
            PrintPortList("");
            return EXIT_ALL_DONE;
        case Mode::Plot:
            return Status(RunPlot(line.plotPath));
        default:
            break;
    }

    // A watch may run unattended from its first line on: a signal then ends it in order, and a
    // terminal write from the background never stops it.
    if (line.mode == Mode::Watch) DeferEndingSignals();

    // The log is opened before any port is touched: a file that cannot be written, one another
    // program writes, or one that holds other columns, is a usage error, and the line is never
    // asked anything.
    static CsvLog log;
    if (line.csvPath[0] != '\0') {
        ParameterRow rows[READ_PARAMETERS_MAX];
        const int rowCount = ParameterRows(line, rows);
        const CsvDialect dialect = line.csvDecimalComma ? CsvDialect::DecimalComma : CsvDialect::Standard;
        const CsvOpening opening = CsvOpen(log, line.csvPath, CsvHeaderLine(rows, rowCount, dialect), dialect);
        if (opening != CsvOpening::Ready) {
            const int systemError = log.error;
            CsvClose(log);
            if (opening == CsvOpening::CannotOpen) {
                // The system's reason with the path: a missing folder, a read-only disk, no right.
                char reason[FILE_ERROR_TEXT_SIZE];
                FileErrorText(systemError, reason, sizeof reason);
                const std::string argument = std::string(line.csvPath) + " (" + reason + ")";
                PrintUsageError(USAGE_CSV_OPEN.c_str(), argument.c_str());
            } else {
                const char* why = opening == CsvOpening::InUse              ? USAGE_CSV_IN_USE.c_str()
                                  : opening == CsvOpening::OtherDialect     ? USAGE_CSV_OTHER_DIALECT.c_str()
                                  : opening == CsvOpening::MarkDiffers      ? USAGE_CSV_MARK.c_str()
                                  : opening == CsvOpening::SeparatorDiffers ? USAGE_CSV_SEPARATOR.c_str()
                                                                            : USAGE_CSV_COLUMNS.c_str();
                PrintUsageError(why, line.csvPath);
            }
            return EXIT_USAGE;
        }
        if (log.toStandardOutput) SendOutputToStandardError();  // standard output carries the CSV alone
    }
    if (!log.toStandardOutput) SetTitleText(TEXT_TITLE.c_str());

    int status = EXIT_ALL_DONE;
    switch (line.mode) {
        case Mode::Scan: status = Status(RunScan(line)); break;
        case Mode::Watch: status = Status(RunWatch(line, log)); break;
        case Mode::Read: status = Status(RunRead(line, log)); break;
        case Mode::Dialogue:
            RunRead(line, log);
            PrintConsoleText(TEXT_KEY_PROMPT.c_str());
            WaitKey();
            break;
        default: break;
    }
    // Rows that could not be written are a failure too, said on standard error.
    if (!CsvClose(log) && status == EXIT_ALL_DONE) status = EXIT_SOMETHING_FAILED;
    return status;
}
