// Without arguments: finds an instrument on serial port 1 by asking every address for its
// name, reports its name, EMF, pX/pH and temperature, and waits for a key. With options:
// a command-line tool with an exit status (see --help).
#include <cstdio>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/modes.h"
#include "app/parameters.h"
#include "app/port_listing.h"
#include "app/session.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/texts.h"
#include "log/csv_log.h"
#include "log/sinks.h"
#include "platform/arguments.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "plot/plot_run.h"
#include "serve/server.h"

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

// The logs the command line asks for, each a sink the modes hand records to.
FileLog csvLog, jsonLinesLog, lineProtocolLog;
bool standardOutputTaken = false;  // a log writes to standard output: the rest goes to standard error

// A log that cannot be opened, as a usage error: the system's reason with the path (a missing
// folder, a read-only disk, no right), or why its contents are not this run's to append to.
void SayNotOpened(const char* message, const char* path, const FileLog& log, bool withReason) {
    if (!withReason) {
        PrintUsageError(message, path);
        return;
    }
    char reason[FILE_ERROR_TEXT_SIZE];
    FileErrorText(log.file.error, reason, sizeof reason);
    const std::string argument = std::string(path) + " (" + reason + ")";
    PrintUsageError(message, argument.c_str());
}

// Opens a JSON Lines or line-protocol log; false after saying why not.
bool OpenLineLog(FileLog& log, LogFormat format, const char* path, const char* cannotOpen, const char* inUse) {
    const LineFileOpening opening = FileLogOpen(log, format, path);
    if (opening == LineFileOpening::Ready) return true;
    if (opening == LineFileOpening::InUse)
        SayNotOpened(inUse, path, log, false);
    else
        SayNotOpened(cannotOpen, path, log, true);
    return false;
}

bool OpenLogs(const CommandLine& line, Sinks& sinks) {
    if (line.csvPath[0] != '\0') {
        ParameterRow rows[READ_PARAMETERS_MAX];
        const int rowCount = ParameterRows(line, rows);
        const CsvDialect dialect = line.csvDecimalComma ? CsvDialect::DecimalComma : CsvDialect::Standard;
        const CsvOpening opening = FileLogOpenCsv(csvLog, line.csvPath, rows, rowCount, dialect);
        if (opening == CsvOpening::CannotOpen) {
            SayNotOpened(USAGE_CSV_OPEN.c_str(), line.csvPath, csvLog, true);
            return false;
        }
        if (opening != CsvOpening::Ready) {
            const char* why = opening == CsvOpening::InUse              ? USAGE_CSV_IN_USE.c_str()
                              : opening == CsvOpening::OtherDialect     ? USAGE_CSV_OTHER_DIALECT.c_str()
                              : opening == CsvOpening::MarkDiffers      ? USAGE_CSV_MARK.c_str()
                              : opening == CsvOpening::SeparatorDiffers ? USAGE_CSV_SEPARATOR.c_str()
                                                                        : USAGE_CSV_COLUMNS.c_str();
            SayNotOpened(why, line.csvPath, csvLog, false);
            return false;
        }
        AddSink(sinks, FileLogSink(csvLog));
    }
    if (line.jsonlPath[0] != '\0') {
        if (!OpenLineLog(jsonLinesLog, LogFormat::JsonLines, line.jsonlPath, USAGE_JSONL_OPEN.c_str(),
                         USAGE_JSONL_IN_USE.c_str()))
            return false;
        AddSink(sinks, FileLogSink(jsonLinesLog));
    }
    if (line.influxPath[0] != '\0') {
        if (!OpenLineLog(lineProtocolLog, LogFormat::LineProtocol, line.influxPath, USAGE_INFLUX_OPEN.c_str(),
                         USAGE_INFLUX_IN_USE.c_str()))
            return false;
        AddSink(sinks, FileLogSink(lineProtocolLog));
    }
    for (const FileLog* log : {&csvLog, &jsonLinesLog, &lineProtocolLog})
        standardOutputTaken = standardOutputTaken || (log->file.open && log->file.toStandardOutput);
    if (standardOutputTaken) SendOutputToStandardError();  // standard output carries that log alone
    return true;
}

// --serve: the page and metrics on their address, before any port is touched. EXIT_ALL_DONE
// when served; otherwise, after saying why not, the exit status: a usage error for an address
// that cannot be had, a failure for a system that would not start the server's threads.
int StartServing(const CommandLine& line, Sinks& sinks) {
    static ParameterRow rows[READ_PARAMETERS_MAX];
    static char port[SERIAL_DEVICE_NAME_SIZE];
    PortText(line.port, port);
    static const char* names[SERVE_NAMES_MAX];
    for (int i = 0; i < line.serveNameCount; ++i) names[i] = line.serveNames[i];
    ServeSetup setup{line.serveAddress, port, rows, ParameterRows(line, rows),
                     static_cast<long long>(line.watchSeconds * 1000 + 0.5), {&csvLog, &jsonLinesLog, &lineProtocolLog},
                     names, line.serveNameCount};
    const ServeStarted started = ServeStart(setup);
    if (started == ServeStarted::NoThreads) {
        PrintErrorText(TEXT_USAGE_PREFIX.c_str());
        PrintErrorText(TEXT_SERVE_NO_THREADS.c_str());
        return EXIT_SOMETHING_FAILED;
    }
    if (started != ServeStarted::Serving) {
        char address[96];
        const bool ipv6 = std::strchr(line.serveAddress.host, ':') != nullptr;
        std::snprintf(address, sizeof address, ipv6 ? "[%s]:%d" : "%s:%d", line.serveAddress.host, line.serveAddress.port);
        PrintUsageError(USAGE_SERVE_UNAVAILABLE.c_str(), address);
        return EXIT_USAGE;
    }
    AddSink(sinks, ServeSink());
    // The page is served either way; said once, here, before the watch takes the screen.
    if (!ServeThreadsLowered()) {
        PrintErrorText(TEXT_USAGE_PREFIX.c_str());
        PrintErrorText(TEXT_SERVE_PRIORITY.c_str());
    }
    PrintConsoleText(TEXT_SERVE_ADDRESS.c_str());
    static char urls[SERVE_URLS_SIZE];  // every address another computer can open it at
    ServeUrls(line.serveAddress, urls, sizeof urls);
    Output(urls, static_cast<int>(std::strlen(urls)));
    Output("\r\n", 2);
    return EXIT_ALL_DONE;
}

// Closes every log, each saying how many of its lines were lost; true when none was.
bool CloseLogs() {
    bool allWritten = true;
    for (FileLog* log : {&csvLog, &jsonLinesLog, &lineProtocolLog}) allWritten = FileLogClose(*log) && allWritten;
    return allWritten;
}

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
    // terminal write from the background never stops it. A scan ends at Ctrl+C or SIGTERM after
    // the exchange in progress, saying what it found so far and that it was stopped.
    if (line.mode == Mode::Watch || line.mode == Mode::Scan) DeferEndingSignals();

    // The logs are opened before any port is touched: a file that cannot be written, one another
    // program writes, or one that holds other columns, is a usage error, and the line is never
    // asked anything.
    static Sinks sinks;
    if (!OpenLogs(line, sinks)) {
        CloseLogs();
        return EXIT_USAGE;
    }
    if (!standardOutputTaken) SetTitleText(TEXT_TITLE.c_str());
    if (line.serve) {
        const int served = StartServing(line, sinks);
        if (served != EXIT_ALL_DONE) {
            CloseLogs();
            return served;
        }
    }

    int status = EXIT_ALL_DONE;
    switch (line.mode) {
        case Mode::Scan: status = Status(RunScan(line, sinks)); break;
        case Mode::Watch:
            status = Status(RunWatch(line, sinks));
            // The server ends with the watch, however it ended; one that stopped serving
            // before is a failure, said.
            if (!ServeStop()) {
                PrintErrorText(TEXT_USAGE_PREFIX.c_str());
                PrintErrorText(TEXT_SERVE_FAILED.c_str());
                status = EXIT_SOMETHING_FAILED;
            }
            break;
        case Mode::Read: status = Status(RunRead(line, sinks)); break;
        case Mode::Dialogue:
            RunRead(line, sinks);
            PrintConsoleText(TEXT_KEY_PROMPT.c_str());
            WaitKey();
            break;
        default: break;
    }
    // Lines that could not be written are a failure too, said on standard error.
    if (!CloseLogs() && status == EXIT_ALL_DONE) status = EXIT_SOMETHING_FAILED;
    return status;
}
