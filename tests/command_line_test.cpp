// The command line: the port forms and the option table's rules.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "console/texts.h"

namespace {

TEST(PortForms, NumbersComNamesAndPaths) {
    struct Case {
        const char* text;
        int number;        // expected, or 0 for a path
        const char* path;  // expected, or "" for a number
    };
    const Case cases[] = {
        {"1", 1, ""},
        {"256", 256, ""},
        {"007", 7, ""},
        {"COM7", 7, ""},
        {"com12", 12, ""},
        {"Com256", 256, ""},
        {"\\\\.\\COM7", 7, ""},
        {"\\\\.\\com3", 3, ""},
        {"/dev/ttyUSB0", 0, "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 0,
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        {"./ttyV0", 0, "./ttyV0"},
        {"tcp://192.168.1.50:4001", 0, "tcp://192.168.1.50:4001"},
        {"tcp://[::1]:4001", 0, "tcp://[::1]:4001"},
    };
    for (const Case& c : cases) {
        // A fresh zeroed port per case, so a value left by one case cannot make the next one pass.
        PortChoice port{};
        EXPECT_EQ(nullptr, ParsePort(c.text, port)) << c.text;
        EXPECT_EQ(c.number, port.number) << c.text;
        // EXPECT_STREQ compares text; an expected "" means the path must be left empty.
        EXPECT_STREQ(c.path, port.path) << c.text;
    }
}

TEST(PortForms, WhatIsNoPortIsRefusedWithItsReason) {
    // "/dev/" plus SERIAL_DEVICE_NAME_SIZE characters is longer than the device name size, so it
    // must be refused as too long rather than cut short.
    const std::string tooLong = "/dev/" + std::string(SERIAL_DEVICE_NAME_SIZE, 'x');
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", USAGE_PORT_EMPTY.c_str()},
        {"0", USAGE_PORT_RANGE.c_str()},
        {"257", USAGE_PORT_RANGE.c_str()},
        {"99999999999999999999", USAGE_PORT_RANGE.c_str()},
        {"COM0", USAGE_PORT_RANGE.c_str()},
        {"COM257", USAGE_PORT_RANGE.c_str()},
        {"COMx", USAGE_PORT_FORM.c_str()},
        {"COM", USAGE_PORT_FORM.c_str()},
        {"COM7a", USAGE_PORT_FORM.c_str()},
        {"-1", USAGE_PORT_FORM.c_str()},
        {"ttyUSB0", USAGE_PORT_FORM.c_str()},
        {"\\\\.\\ttyS0/x", USAGE_PORT_FORM.c_str()},
        {"\\\\.\\7", USAGE_PORT_FORM.c_str()},
        {tooLong, USAGE_PORT_TOO_LONG.c_str()},
        {"tcp://host", USAGE_PORT_TCP.c_str()},
        {"tcp://host:0", USAGE_PORT_TCP.c_str()},
    };
    for (const Case& c : cases) {
        PortChoice port{};
        // EXPECT_EQ on two const char* compares pointers, so ParsePort must return the very
        // c_str() of the USAGE_ text; an equal copy would fail.
        EXPECT_EQ(c.message, ParsePort(c.text.c_str(), port)) << c.text;
    }
}

// One parse's outcome: whether it was accepted, plus the filled line and error for the assertions.
struct Parsed {
    bool ok;
    CommandLine line;
    UsageError error;
};

Parsed Parse(std::vector<const char*> args) {
    // Supplies argv[0] so each case lists only the options.
    args.insert(args.begin(), "trivelon");
    // Value-initialised so every field of line and error starts zeroed before parsing.
    Parsed p{};
    p.ok = ParseCommandLine(static_cast<int>(args.size()), args.data(), p.line, p.error);
    return p;
}

TEST(CommandLine, ModesAndThePort) {
    struct Case {
        std::vector<const char*> args;
        Mode mode;
        int portNumber;
        const char* portPath;
    };
    // No arguments means Dialogue mode on port 1. Most other options give Read. Help outranks
    // version, version outranks --list-ports, and --port still sets the port beside them.
    const Case cases[] = {
        {{}, Mode::Dialogue, 1, ""},
        {{"--port", "7"}, Mode::Read, 7, ""},
        {{"--port=COM3"}, Mode::Read, 3, ""},
        {{"-p", "/dev/ttyUSB0"}, Mode::Read, 0, "/dev/ttyUSB0"},
        {{"-p12"}, Mode::Read, 12, ""},
        {{"--port", "1"}, Mode::Read, 1, ""},
        {{"--list-ports"}, Mode::ListPorts, 1, ""},
        {{"--help"}, Mode::Help, 1, ""},
        {{"-h"}, Mode::Help, 1, ""},
        {{"--version"}, Mode::Version, 1, ""},
        {{"-V"}, Mode::Version, 1, ""},
        // Help and version answer whatever else is asked, help first.
        {{"--port", "2", "--help"}, Mode::Help, 2, ""},
        {{"--help", "--list-ports"}, Mode::Help, 1, ""},
        {{"--version", "--port", "2"}, Mode::Version, 2, ""},
        {{"--version", "--help"}, Mode::Help, 1, ""},
        {{"--list-ports", "--version"}, Mode::Version, 1, ""},
        {{"--address", "12"}, Mode::Read, 1, ""},
        {{"--read", "10,10", "--read", "A0,20"}, Mode::Read, 1, ""},
        {{"--scan", "--port", "3"}, Mode::Scan, 3, ""},
        {{"--watch", "10", "--count", "3"}, Mode::Watch, 1, ""},
        {{"--watch=0", "-v"}, Mode::Watch, 1, ""},
        // With a scan, --verbose says which addresses were asked again.
        {{"--scan", "--verbose"}, Mode::Scan, 1, ""},
        {{"--address", "all", "-v"}, Mode::Read, 1, ""},
        {{"--plot", "night.csv"}, Mode::Plot, 1, ""},
        {{"--plot=night.csv", "--help"}, Mode::Help, 1, ""},
        {{"--scan", "--jsonl", "-"}, Mode::Scan, 1, ""},
        {{"-a", "1,2", "--watch", "0", "--csv", "-", "--jsonl", "a.jsonl", "--influx", "a.lp"}, Mode::Watch, 1, ""},
        {{"--influx", "-", "--port", "/tmp/port a,b=c"}, Mode::Read, 0, "/tmp/port a,b=c"},
        {{"-r", "10,10", "-r", "10,10", "--csv", "a.csv"}, Mode::Read, 1, ""},  // a CSV's columns may repeat
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.args);
        // The first argument labels a failure, or "(none)" for the empty case.
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        ASSERT_TRUE(p.ok) << what;
        EXPECT_EQ(c.mode, p.line.mode) << what;
        EXPECT_EQ(c.portNumber, p.line.port.number) << what;
        EXPECT_STREQ(c.portPath, p.line.port.path) << what;
    }
}

TEST(CommandLine, UsageErrorsNameTheProblemAndTheArgument) {
    struct Case {
        std::vector<const char*> args;
        const char* message;
        const char* argument;
    };
    // The reported argument is the option itself for unknown, missing-value and repeated options,
    // and the bad value for value errors. A conflicting pair is named in one fixed order whatever
    // order it was given in: "--port 1 --list-ports" still reports "--list-ports, --port".
    const Case cases[] = {
        {{"--bogus"}, USAGE_UNKNOWN_OPTION.c_str(), "--bogus"},
        {{"-x"}, USAGE_UNKNOWN_OPTION.c_str(), "-x"},
        {{"--port-number", "1"}, USAGE_UNKNOWN_OPTION.c_str(), "--port-number"},
        {{"--"}, USAGE_UNKNOWN_OPTION.c_str(), "--"},
        {{"extra"}, USAGE_EXTRA_ARGUMENT.c_str(), "extra"},
        {{"-"}, USAGE_EXTRA_ARGUMENT.c_str(), "-"},
        {{"--port", "1", "extra"}, USAGE_EXTRA_ARGUMENT.c_str(), "extra"},
        {{"--port"}, USAGE_MISSING_VALUE.c_str(), "--port"},
        {{"-p"}, USAGE_MISSING_VALUE.c_str(), "-p"},
        {{"--help=yes"}, USAGE_UNEXPECTED_VALUE.c_str(), "--help=yes"},
        {{"--port", "1", "--port", "2"}, USAGE_REPEATED.c_str(), "--port"},
        {{"--port", "0"}, USAGE_PORT_RANGE.c_str(), "0"},
        {{"--port="}, USAGE_PORT_EMPTY.c_str(), ""},
        {{"--list-ports", "--port", "1"}, USAGE_NOT_TOGETHER.c_str(), "--list-ports, --port"},
        {{"--port", "1", "--list-ports"}, USAGE_NOT_TOGETHER.c_str(), "--list-ports, --port"},
        {{"--scan", "--address", "3"}, USAGE_NOT_TOGETHER.c_str(), "--scan, --address"},
        {{"--scan", "--read", "10,10"}, USAGE_NOT_TOGETHER.c_str(), "--scan, --read"},
        {{"--watch", "1", "--scan"}, USAGE_NOT_TOGETHER.c_str(), "--scan, --watch"},
        {{"--scan", "--csv", "log.csv"}, USAGE_NOT_TOGETHER.c_str(), "--scan, --csv"},
        {{"--address", "256"}, USAGE_ADDRESS.c_str(), "256"},
        {{"-a", "-1"}, USAGE_ADDRESS.c_str(), "-1"},
        {{"--address", "0x10"}, USAGE_ADDRESS.c_str(), "0x10"},
        {{"--address", ""}, USAGE_ADDRESS.c_str(), ""},
        {{"--read", "10"}, USAGE_READ.c_str(), "10"},
        {{"--read", "100,10"}, USAGE_READ.c_str(), "100,10"},
        {{"--read", "10,"}, USAGE_READ.c_str(), "10,"},
        {{"--read", ",10"}, USAGE_READ.c_str(), ",10"},
        {{"--read", "G0,10"}, USAGE_READ.c_str(), "G0,10"},
        {{"--read", "10,10,10"}, USAGE_READ.c_str(), "10,10,10"},
        {{"--watch", "-1"}, USAGE_WATCH.c_str(), "-1"},
        {{"--watch", "1.2345"}, USAGE_WATCH.c_str(), "1.2345"},
        {{"--watch", ".5"}, USAGE_WATCH.c_str(), ".5"},
        {{"--watch", "5."}, USAGE_WATCH.c_str(), "5."},
        {{"--watch", "86400.5"}, USAGE_WATCH.c_str(), "86400.5"},
        {{"--watch", "1e3"}, USAGE_WATCH.c_str(), "1e3"},
        {{"--watch", "1", "--count", "0"}, USAGE_COUNT.c_str(), "0"},
        {{"--watch", "1", "--count", "2.5"}, USAGE_COUNT.c_str(), "2.5"},
        {{"--watch", "1", "--count", "9223372036854775808"}, USAGE_COUNT.c_str(), "9223372036854775808"},
        {{"--watch", "1", "--count", "18446744073709551617"}, USAGE_COUNT.c_str(), "18446744073709551617"},
        {{"--watch", "1", "--count", "99999999999999999999999999"}, USAGE_COUNT.c_str(), "99999999999999999999999999"},
        {{"--timeout", "4294967306"}, USAGE_TIMEOUT.c_str(), "4294967306"},
        {{"--address", "4294967299"}, USAGE_ADDRESS.c_str(), "4294967299"},
        {{"--count", "5"}, USAGE_COUNT_WITHOUT_WATCH.c_str(), "--count"},
        {{"-a", "1", "--lines"}, USAGE_LINES_WITHOUT_WATCH.c_str(), "--lines"},
        {{"-a", "1", "--serve", "8080"}, USAGE_SERVE_WITHOUT_WATCH.c_str(), "--serve"},
        {{"--plot", "a.csv", "--serve", "8080"}, USAGE_SERVE_WITHOUT_WATCH.c_str(), "--serve"},
        {{"--watch", "1", "--serve", "host:8080"}, USAGE_SERVE.c_str(), "host:8080"},
        {{"--watch", "1", "--serve", "8080", "--serve", "8081"}, USAGE_REPEATED.c_str(), "--serve"},
        // The page's other names: a DNS name, with --serve.
        {{"--watch", "1", "--serve", "8080", "--serve-name", ""}, USAGE_SERVE_NAME.c_str(), ""},
        {{"--watch", "1", "--serve", "8080", "--serve-name", "lab pc"}, USAGE_SERVE_NAME.c_str(), "lab pc"},
        {{"--watch", "1", "--serve", "8080", "--serve-name", "lab-pc:8080"}, USAGE_SERVE_NAME.c_str(), "lab-pc:8080"},
        {{"--watch", "1", "--serve", "8080", "--serve-name", "-lab"}, USAGE_SERVE_NAME.c_str(), "-lab"},
        {{"--watch", "1", "--serve", "8080", "--serve-name", "lab-.example"}, USAGE_SERVE_NAME.c_str(), "lab-.example"},
        {{"--watch", "1", "--serve", "8080", "--serve-name", "lab..example"}, USAGE_SERVE_NAME.c_str(), "lab..example"},
        {{"--watch", "1", "--serve", "8080", "--serve-name", "http://lab"}, USAGE_SERVE_NAME.c_str(), "http://lab"},
        {{"--watch", "1", "--serve", "8080", "--serve-name", "[::1]"}, USAGE_SERVE_NAME.c_str(), "[::1]"},
        {{"--watch", "1", "--serve", "8080", "--serve-name", "лаборатория"}, USAGE_SERVE_NAME.c_str(), "лаборатория"},
        {{"--watch", "1", "--serve", "8080", "--serve-name=a.", "--serve-name", "."}, USAGE_SERVE_NAME.c_str(), "."},
        {{"--watch", "1", "--serve-name", "lab-pc"}, USAGE_SERVE_NAME_WITHOUT_SERVE.c_str(), "--serve-name"},
        {{"-a", "1", "--serve-name", "lab-pc"}, USAGE_SERVE_NAME_WITHOUT_SERVE.c_str(), "--serve-name"},
        {{"--watch", "1", "--serve", "8080", "--serve-name", "a1", "--serve-name", "a2", "--serve-name", "a3",
          "--serve-name", "a4", "--serve-name", "a5", "--serve-name", "a6", "--serve-name", "a7", "--serve-name", "a8",
          "--serve-name", "a9"},
         USAGE_SERVE_NAME_TOO_MANY.c_str(), "a9"},
        {{"-a", "1", "--verbose"}, USAGE_VERBOSE_WITHOUT_WATCH.c_str(), "--verbose"},
        {{"-v"}, USAGE_VERBOSE_WITHOUT_WATCH.c_str(), "--verbose"},
        {{"-a", "1-3", "--verbose"}, USAGE_VERBOSE_WITHOUT_WATCH.c_str(), "--verbose"},
        {{"--csv", "a.csv", "--csv-excel", "b.csv"}, USAGE_NOT_TOGETHER.c_str(), "--csv, --csv-excel"},
        {{"--scan", "--csv-excel", "b.csv"}, USAGE_NOT_TOGETHER.c_str(), "--scan, --csv-excel"},
        {{"--csv", ""}, USAGE_CSV.c_str(), ""},
        // Drawing a log goes with nothing else.
        {{"--plot", "a.csv", "--port", "1"}, USAGE_NOT_TOGETHER.c_str(), "--plot, --port"},
        {{"--watch", "1", "--plot", "a.csv"}, USAGE_NOT_TOGETHER.c_str(), "--plot, --watch"},
        {{"--csv", "b.csv", "--plot", "a.csv"}, USAGE_NOT_TOGETHER.c_str(), "--plot, --csv"},
        {{"--plot", "a.csv", "--count", "3"}, USAGE_NOT_TOGETHER.c_str(), "--plot, --count"},
        {{"--list-ports", "--plot", "a.csv"}, USAGE_NOT_TOGETHER.c_str(), "--plot, --list-ports"},
        {{"--plot", "a.csv", "--scan"}, USAGE_NOT_TOGETHER.c_str(), "--plot, --scan"},
        {{"--plot", "a.csv", "-v"}, USAGE_NOT_TOGETHER.c_str(), "--plot, --verbose"},
        {{"--plot", "a.csv", "--plot", "b.csv"}, USAGE_REPEATED.c_str(), "--plot"},
        {{"--plot", ""}, USAGE_PLOT.c_str(), ""},
        // The streams for other programs: standard output takes one log, a file one log; a scan
        // has readings for no line of the line protocol; a port the protocol cannot tag.
        {{"--jsonl", ""}, USAGE_JSONL.c_str(), ""},
        {{"--influx", ""}, USAGE_INFLUX.c_str(), ""},
        {{"--jsonl", "-", "--influx", "-"}, USAGE_ONE_STANDARD_OUTPUT.c_str(), "--jsonl -, --influx -"},
        {{"--csv", "-", "--jsonl", "-"}, USAGE_ONE_STANDARD_OUTPUT.c_str(), "--csv -, --jsonl -"},
        {{"--influx", "-", "--csv-excel", "-"}, USAGE_ONE_STANDARD_OUTPUT.c_str(), "--csv-excel -, --influx -"},
        {{"--csv", "a.log", "--influx", "a.log"}, USAGE_SAME_FILE.c_str(), "a.log"},
        {{"--jsonl", "a.log", "--influx", "a.log", "--csv", "b.csv"}, USAGE_SAME_FILE.c_str(), "a.log"},
        {{"--scan", "--influx", "a.lp"}, USAGE_NOT_TOGETHER.c_str(), "--scan, --influx"},
        {{"--plot", "a.csv", "--jsonl", "a.jsonl"}, USAGE_NOT_TOGETHER.c_str(), "--plot, --jsonl"},
        {{"--influx", "a.lp", "--list-ports"}, USAGE_NOT_TOGETHER.c_str(), "--list-ports, --influx"},
        {{"--jsonl", "a", "--jsonl", "b"}, USAGE_REPEATED.c_str(), "--jsonl"},
        {{"--jsonl", "-", "-r", "a0,20", "-r", "10,10", "-r", "A0,20"}, USAGE_READ_TWICE.c_str(), "A0,20"},
        {{"-r", "0,0", "--influx", "-", "-r", "0,0"}, USAGE_READ_TWICE.c_str(), "00,00"},
        {{"--influx", "a.lp", "--port", "/dev/serial\\by-id"}, USAGE_INFLUX_PORT.c_str(), "/dev/serial\\by-id"},
        {{"--influx", "a.lp", "--port", "/dev/tty\nUSB0"}, USAGE_INFLUX_PORT.c_str(), "/dev/tty\nUSB0"},
        // A usage error is reported even beside --help: the line is wrong either way.
        {{"--help", "--bogus"}, USAGE_UNKNOWN_OPTION.c_str(), "--bogus"},
    };
    // Every case here has at least one argument, so args[0] exists for the label.
    for (const Case& c : cases) {
        const Parsed p = Parse(c.args);
        const std::string what = c.args[0];
        EXPECT_FALSE(p.ok) << what;
        // Pointer comparison again: the message must be the USAGE_ string's own buffer.
        EXPECT_EQ(c.message, p.error.message) << what;
        EXPECT_STREQ(c.argument, p.error.argument) << what;
    }
}

}  // namespace

TEST(CommandLine, PlotTakesTheLogsPathAsGiven) {
    const Parsed p = Parse({"--plot", "/home/лаборант/ночь 1.csv"});
    ASSERT_TRUE(p.ok);
    // The path is kept byte for byte, spaces and Cyrillic included.
    EXPECT_STREQ("/home/лаборант/ночь 1.csv", p.line.plotPath);
    // Plotting leaves the CSV path empty.
    EXPECT_EQ('\0', p.line.csvPath[0]);
}

TEST(CommandLine, ValuesOfTheLabOptions) {
    // Hex pairs are read in either case: "a0,2" gives z 0xA0, r 0x02, and "FF,ff" gives 0xFF
    // twice. --watch 0.25 keeps its fraction and selects Watch mode.
    const char* args[] = {"trivelon", "-a", "12", "--read", "a0,2", "-r", "0,0", "--read", "FF,ff",
                          "--watch", "0.25", "--count", "1000", "--csv", "-", "--verbose", "--lines"};
    CommandLine line{};
    UsageError error{};
    ASSERT_TRUE(ParseCommandLine(static_cast<int>(std::size(args)), args, line, error));
    EXPECT_EQ(Mode::Watch, line.mode);
    EXPECT_EQ(12, line.address);
    ASSERT_EQ(3, line.parameterCount);
    EXPECT_EQ(0xA0, line.parameters[0].z);
    EXPECT_EQ(0x02, line.parameters[0].r);
    EXPECT_EQ(0, line.parameters[1].z);
    EXPECT_EQ(0, line.parameters[1].r);
    EXPECT_EQ(0xFF, line.parameters[2].z);
    EXPECT_EQ(0xFF, line.parameters[2].r);
    EXPECT_DOUBLE_EQ(0.25, line.watchSeconds);
    EXPECT_EQ(1000, line.count);
    EXPECT_STREQ("-", line.csvPath);
    EXPECT_TRUE(line.verbose);
    EXPECT_TRUE(line.lines);

    const char* none[] = {"trivelon", "--port", "2"};
    // The same line is parsed again, so every field the first parse set must be reset: no address
    // (-1), no parameters, no count, no CSV path.
    ASSERT_TRUE(ParseCommandLine(3, none, line, error));
    EXPECT_EQ(-1, line.address) << "no --address: the search finds the instrument";
    EXPECT_EQ(0, line.parameterCount);
    EXPECT_EQ(0, line.count);
    EXPECT_STREQ("", line.csvPath);
}

// The page's other names, in the order given: a DNS name up to its longest (253 characters,
// labels of 63), with or without its final dot; an IPv4 address is written as such a name too.
TEST(CommandLine, ServeNamesAsGiven) {
    const std::string label(63, 'a');
    // Three 63-character labels, three dots and 61 characters: 189 + 3 + 61 = 253.
    const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b');  // 253
    const char* args[] = {"trivelon", "-w", "1", "--serve", "0.0.0.0:8080", "--serve-name", "Lab-PC",
                          "--serve-name=lab-pc.example.org.", "--serve-name", "192.0.2.7", "--serve-name",
                          longest.c_str()};
    CommandLine line{};
    UsageError error{};
    ASSERT_TRUE(ParseCommandLine(static_cast<int>(std::size(args)), args, line, error)) << error.message;
    ASSERT_EQ(4, line.serveNameCount);
    EXPECT_STREQ("Lab-PC", line.serveNames[0]);
    EXPECT_STREQ("lab-pc.example.org.", line.serveNames[1]);
    EXPECT_STREQ("192.0.2.7", line.serveNames[2]);
    EXPECT_EQ(longest, line.serveNames[3]);

    // Each is refused: 254 characters, a 64-character first label, and an underscore.
    for (const std::string& wrong : {longest + "b", label + "a.example", std::string("a_b")}) {
        const char* one[] = {"trivelon", "-w", "1", "--serve", "8080", "--serve-name", wrong.c_str()};
        // Seven arguments, program name included.
        EXPECT_FALSE(ParseCommandLine(7, one, line, error)) << wrong;
    }
}

// Counts are 64-bit on every system (long is 32 bits on Windows): 2^32 + 1 is not 1.
TEST(CommandLine, ACountIsTakenWholeUpToTheLargest64BitNumber) {
    // 4294967297 is 2^32 + 1 and 9223372036854775807 is 2^63 - 1; both must come back exactly, not
    // truncated.
    for (const long long count : {1LL, 1000000001LL, 4294967297LL, 9223372036854775807LL}) {
        const std::string text = std::to_string(count);
        const char* args[] = {"trivelon", "--watch", "1", "--count", text.c_str()};
        CommandLine line{};
        UsageError error{};
        ASSERT_TRUE(ParseCommandLine(5, args, line, error)) << text;
        EXPECT_EQ(count, line.count);
    }
}

TEST(CommandLine, ThirtyTwoParametersAndNoMore) {
    std::vector<const char*> args{"trivelon"};
    // READ_PARAMETERS_MAX + 1 pairs of "--read 10,10"; the repeats are allowed here because no
    // JSONL or line-protocol log is asked for.
    for (int i = 0; i < READ_PARAMETERS_MAX + 1; ++i) args.insert(args.end(), {"--read", "10,10"});
    CommandLine line{};
    UsageError error{};
    EXPECT_FALSE(ParseCommandLine(static_cast<int>(args.size()), args.data(), line, error));
    // Pointer comparison: the too-many message must be the USAGE_READ_TOO_MANY buffer.
    EXPECT_EQ(USAGE_READ_TOO_MANY.c_str(), error.message);
    // Dropping the last pair leaves exactly READ_PARAMETERS_MAX parameters, which is accepted.
    args.resize(args.size() - 2);
    EXPECT_TRUE(ParseCommandLine(static_cast<int>(args.size()), args.data(), line, error));
    EXPECT_EQ(READ_PARAMETERS_MAX, line.parameterCount);
}

TEST(CommandLine, AddressesOneAListRangesOrAll) {
    struct Case {
        const char* value;
        int address;                // the one instrument, or -1
        std::vector<int> list;      // the list, in order
        bool all;
        const char* message;        // nullptr: accepted
    };
    // A single number sets address and leaves the list empty. A list or range sets address to -1
    // and fills addresses in the order given, with ranges inclusive ("4-6" is 4, 5, 6). An address
    // met twice, even once through a range, is USAGE_ADDRESS_TWICE. A reversed range, an empty
    // piece, 256, "all" mixed with others or in capitals, and a space are all USAGE_ADDRESS.
    const Case cases[] = {
        {"12", 12, {}, false, nullptr},
        {"0", 0, {}, false, nullptr},
        {"3,5,12", -1, {3, 5, 12}, false, nullptr},
        {"12,3", -1, {12, 3}, false, nullptr},
        {"10-14", -1, {10, 11, 12, 13, 14}, false, nullptr},
        {"1,4-6,255", -1, {1, 4, 5, 6, 255}, false, nullptr},
        {"7-7", -1, {7}, false, nullptr},
        {"all", -1, {}, true, nullptr},
        {"3,3", -1, {}, false, USAGE_ADDRESS_TWICE.c_str()},
        {"1-5,4", -1, {}, false, USAGE_ADDRESS_TWICE.c_str()},
        {"5-3", -1, {}, false, USAGE_ADDRESS.c_str()},
        {"3,", -1, {}, false, USAGE_ADDRESS.c_str()},
        {",3", -1, {}, false, USAGE_ADDRESS.c_str()},
        {"1-", -1, {}, false, USAGE_ADDRESS.c_str()},
        {"1-2-3", -1, {}, false, USAGE_ADDRESS.c_str()},
        {"250-256", -1, {}, false, USAGE_ADDRESS.c_str()},
        {"all,1", -1, {}, false, USAGE_ADDRESS.c_str()},
        {"ALL", -1, {}, false, USAGE_ADDRESS.c_str()},
        {"1 2", -1, {}, false, USAGE_ADDRESS.c_str()},
    };
    for (const Case& c : cases) {
        const char* args[] = {"trivelon", "--address", c.value};
        CommandLine line{};
        UsageError error{};
        const bool ok = ParseCommandLine(3, args, line, error);
        EXPECT_EQ(c.message == nullptr, ok) << c.value;
        if (!ok) {
            EXPECT_EQ(c.message, error.message) << c.value;
            // A refused value has no fields worth checking.
            continue;
        }
        EXPECT_EQ(c.address, line.address) << c.value;
        EXPECT_EQ(c.all, line.allAddresses) << c.value;
        // Only the first addressCount entries of addresses are the list; the rest of the array is
        // not compared.
        EXPECT_EQ(c.list, std::vector<int>(line.addresses, line.addresses + line.addressCount)) << c.value;
    }
}
