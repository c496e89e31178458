// The command line: one table of options, parsed into what the program is asked to do.
// Without arguments the program is the original dialogue; with options it is a
// command-line tool (no key prompt; exit status 0 all asked for worked, 1 something
// failed, 2 a usage error).
#pragma once

#include "platform/serial_port.h"
#include "serve/server.h"

enum class Mode {
    Dialogue,  // no arguments: search, report, key prompt, exit status 0
    Read,      // one reading of the instrument found by the search, or at --address
    Scan,      // every address asked for its name
    Watch,     // readings repeated on a schedule
    Plot,      // a log drawn as a picture beside it
    ListPorts,
    Help,
    Version,
};

// The port the user named: a number (COMn and \\.\COMn are numbers too), a device path,
// or a serial device server's address (tcp://HOST:PORT).
struct PortChoice {
    int number;                          // 1..256; 0 when a path is given
    char path[SERIAL_DEVICE_NAME_SIZE];  // the device or address as given; empty for a number
};

struct Parameter {
    int z;
    int r;
};

constexpr int READ_PARAMETERS_MAX = 32;
constexpr int INSTRUMENT_ADDRESSES = 256;
constexpr int CSV_PATH_SIZE = 1024;

struct CommandLine {
    Mode mode;
    PortChoice port;
    int address;                                // the one instrument, 0..255; -1: the search's, or a list's
    int addressCount;                           // --address LIST (3,5,12 / 10-14): how many; 0: no list
    unsigned char addresses[INSTRUMENT_ADDRESSES];  // the list, in the order given
    bool allAddresses;                          // --address all: every instrument a scan finds
    int parameterCount;                         // --read list; 0: the three defaults
    Parameter parameters[READ_PARAMETERS_MAX];
    double watchSeconds;                        // the schedule's interval (Watch)
    long long count;                            // cycles; 0: until stopped
    char csvPath[CSV_PATH_SIZE];                // empty: no CSV; "-": standard output
    bool csvDecimalComma;                       // --csv-excel: the decimal-comma dialect
    char jsonlPath[CSV_PATH_SIZE];              // --jsonl: empty: none; "-": standard output
    char influxPath[CSV_PATH_SIZE];             // --influx (line protocol): the same
    bool verbose;                               // frames in every cycle of a watch
    bool lines;                                 // --lines: a watch's lines on a terminal too, no table
    int timeoutMs;                              // the reply window; 0: the port's own
    char plotPath[CSV_PATH_SIZE];               // the log to draw (Plot)
    bool serve;                                 // --serve [HOST:]PORT: the page beside a watch
    ServeAddress serveAddress;
    int serveNameCount;                         // --serve-name: more names of the page
    char serveNames[SERVE_NAMES_MAX][SERVE_NAME_SIZE];
};

constexpr long long COUNT_MAX = 9223372036854775807LL;  // --count: the largest 64-bit count

constexpr int TIMEOUT_MIN_MS = 10;
constexpr int TIMEOUT_MAX_MS = 60000;

constexpr int USAGE_ARGUMENT_SIZE = 256;

struct UsageError {
    const char* message;                 // Windows-1251, names the problem
    char argument[USAGE_ARGUMENT_SIZE];  // the option or value it is about, as given
};

// Parses argv[1..argc-1]. False for a usage error, described in error.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& line, UsageError& error);

// Parses a PORT value. nullptr when it is one of the port forms, otherwise the message.
const char* ParsePort(const char* text, PortChoice& port);
