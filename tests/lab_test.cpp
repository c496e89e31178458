// Lab work from the command line, end to end against the simulator: a known address, the
// whole bus, any parameter, and logging over time to CSV.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/watch_support.h"

namespace {

using namespace e2e;

float SingleFromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(int year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<long long>(era) * 146097 + dayOfEra - 719468;
}

// Milliseconds since the epoch of an ISO 8601 time stamp (2026-12-12T14:35:55.123+03:00),
// checking its form; -1 when it has another.
double EpochMilliseconds(const std::string& stamp) {
    int year, month, day, hour, minute, second, millisecond, offsetHours, offsetMinutes;
    char sign = 0;
    int used = 0;
    const bool parsed = stamp.size() == 29 &&
                        std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d%n", &year, &month, &day, &hour,
                                    &minute, &second, &millisecond, &sign, &offsetHours, &offsetMinutes, &used) == 10 &&
                        used == 29 && (sign == '+' || sign == '-') && month >= 1 && month <= 12 && day >= 1 &&
                        day <= 31 && hour < 24 && minute < 60 && second < 61;
    EXPECT_TRUE(parsed) << stamp;
    if (!parsed) return -1;
    const long long offset = (sign == '-' ? -1 : 1) * (offsetHours * 60LL + offsetMinutes);
    const long long minutes = (DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute - offset;
    return (static_cast<double>(minutes) * 60 + second) * 1000 + millisecond;
}

}  // namespace

TEST(Lab, AKnownAddressIsAskedAtOnce) {
    Launch launch;
    launch.programArgs = {"--address", "12"};
    const Outcome run = WithSimulator(Options({"--address", "12"}), false, launch);
    EXPECT_EQ(InstrumentLine(12) + Rows(12), run.out);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(Logged(Join({Request(12, 0, 0)}, RowRequests(12))), run.requests) << "no search";

    // Nothing at that address: its error rows, and exit status 1.
    launch.programArgs = {"-a", "5"};
    const Outcome silent = WithSimulator(Options({"--address", "12"}), false, launch);
    EXPECT_EQ(InstrumentLine(5) + kNameCaption + ErrorLine(256, " - нет связи") + kEmfCaption +
                  ErrorLine(256, " - нет связи") + kPxCaption + ErrorLine(256, " - нет связи") + kTemperatureCaption +
                  ErrorLine(256, " - нет связи"),
              silent.out);
    EXPECT_EQ(1, silent.exitCode);
}

TEST(Lab, AnyParameterInTheProgramsNotation) {
    Launch launch;
    launch.programArgs = {"--address", "1", "--read", "10,10", "--read", "a0,20", "--read", "0,0", "--read", "5,1"};
    const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
    const std::string nameRow = kNameCaption + Frames(Request(1, 0, 0), Reply(1, 0x10, 0, 0, kName)) + TextData("pH-150");
    EXPECT_EQ(InstrumentLine(1) + nameRow +
                  ParameterCaption("10h", "10h") + Frames(Request(1, 0x10, 0x10), Reply(1, 0x10, 0x10, 0x10, kEmf)) +
                  FloatData("25.") +
                  ParameterCaption("0A0h", "20h") +
                  Frames(Request(1, 0xA0, 0x20), Reply(1, 0x10, 0xA0, 0x20, kTemperature)) +
                  FloatData("5.0000001e-002") + ParameterCaption("0", "0") +
                  Frames(Request(1, 0, 0), Reply(1, 0x10, 0, 0, kName)) + TextData("pH-150") +
                  ParameterCaption("5h", "1h") + Frames(Request(1, 5, 1), Reply(1, 0x40, 5, 1, {0x03})) +
                  ErrorLine(3, " - ошибка в параметрах. Описание параметра Z,R в приборе отсутствует \r\n"
                               "или операция над параметром не поддерживается."),
              run.out);
    EXPECT_EQ(1, run.exitCode) << "parameter (5h, 1h) failed";
}

TEST(Lab, TheScanReportsEveryInstrumentOnTheBus) {
    // Instruments at both ends of the bus and one that answers its name with an error.
    Launch launch;
    launch.programArgs = {"--scan"};
    const Outcome run = WithSimulator(
        Options({"--address", "0", "--address", "200", "--address", "255", "--error", "200@0,0=2"}), false, launch);
    const std::string name0 = kNameCaption + Frames(Request(0, 0, 0), Reply(0, 0x10, 0, 0, kName)) + TextData("pH-150");
    const std::string name200 = kNameCaption + Frames(Request(200, 0, 0), Reply(200, 0x40, 0, 0, {0x02})) +
                                ErrorLine(2, " - неверный формат данных");
    const std::string name255 =
        kNameCaption + Frames(Request(255, 0, 0), Reply(255, 0x10, 0, 0, kName)) + TextData("pH-150");
    EXPECT_EQ(Cp866("Опрос всех адресов в последовательном порту ") + "1: \r\n" + Found(0) + name0 +
                  std::string(199, '.') + Found(200) + name200 + std::string(54, '.') + Found(255) + name255 +
                  Cp866("\r\nНайдено приборов: ") + "3\r\n",
              run.out);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(Logged(SearchRequests(255)), run.requests) << "every address once, names only";
}

TEST(Lab, AScanThatFindsNothingIsExitStatus1) {
    const Outcome run = Execute(ProgramCommand(false, {"--scan", "--port", "/nonexistent/trivelon-port"}));
    EXPECT_EQ(Cp866("Опрос всех адресов в последовательном порту ") + "/nonexistent/trivelon-port: \r\n" +
                  std::string(256, '.') + Cp866("\r\nНайдено приборов: ") + "0\r\n",
              run.out);
    EXPECT_EQ(1, run.exitCode);
}

TEST(Lab, WatchLogsEveryCycleToCsv) {
    const std::string csv = UniqueTempPath("log") + ".csv";
    Launch launch;
    launch.programArgs = {"--watch", "0.05", "--count", "5", "--csv", csv};
    const Outcome run = WithSimulator(Options({"--address", "4"}), false, launch);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(0u, run.out.find(kSearch + "...." + Found(4))) << run.out;
    size_t lines = 0;
    for (size_t at = 0; (at = run.out.find(Cp866("  ЭДС 25.  pX/pH 7.3000002  Температура 5.0000001e-002\r\n"), at)) !=
                        std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(5u, lines) << "one line a cycle:\n" << run.out;

    auto rows = ParseCsv(ReadFile(csv));
    ASSERT_EQ(6u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"time", "address", "emf", "emf_result", "px", "px_result", "temperature",
                                        "temperature_result"}),
              rows[0]);
    for (size_t k = 1; k < rows.size(); ++k) {
        ASSERT_EQ(8u, rows[k].size());
        EXPECT_GT(EpochMilliseconds(rows[k][0]), 0) << "a time stamp in ISO 8601 form";
        EXPECT_EQ("4", rows[k][1]);
        EXPECT_EQ(SingleFromBits(0x41C80000), std::stof(rows[k][2])) << rows[k][2];
        EXPECT_EQ(SingleFromBits(0x40E9999A), std::stof(rows[k][4])) << rows[k][4];
        EXPECT_EQ(SingleFromBits(0x3D4CCCCD), std::stof(rows[k][6])) << rows[k][6];
        for (const size_t result : {3u, 5u, 7u}) EXPECT_EQ("0", rows[k][result]);
    }
    // The stamps are the wall clock's, which may be set while the watch runs; the schedule
    // itself is checked from the simulator's monotonic log (AWatchKeepsItsScheduleWithoutDrift).

    // A second run appends, without a second header.
    launch.programArgs = {"--address", "4", "--watch", "0", "--count", "2", "--csv", csv};
    EXPECT_EQ(0, WithSimulator(Options({"--address", "4"}), false, launch).exitCode);
    rows = ParseCsv(ReadFile(csv));
    EXPECT_EQ(8u, rows.size());
    EXPECT_EQ("time", rows[0][0]);
    EXPECT_NE("time", rows[6][0]);
    std::remove(csv.c_str());
}

namespace {

// Where x falls against a grid of the interval: from −interval/2 to interval/2.
double Phase(double x, double interval) { return x - interval * std::round(x / interval); }

double Earliest(const std::vector<double>& offsets, size_t from, size_t to) {
    return *std::min_element(offsets.begin() + static_cast<std::ptrdiff_t>(from),
                             offsets.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

// Cycle k starts at t0 + k·interval, not an interval after the cycle before: over 60 cycles
// on a line paced at 9600 baud (each cycle's three exchanges take 66 ms of the 100), the first
// request of each cycle arrives where the schedule puts it, as the simulator's monotonic log
// shows. A machine that holds the program up makes cycles late, never early; so the earliest
// cycle of the first ten and of the last ten must be as far apart as the schedule says, within
// 25 ms (a drift of 1 ms a cycle adds up to 50), and no cycle may start 25 ms before its place.
//
// A hold-up of more than 134 ms makes a cycle overrun the next slot too: the cycles after it
// keep to the grid, a slot on. Such a run is not judged but run again: its end lies one to
// three intervals late, and at least two thirds of its stretches of five cycles stay on the
// grid. A program that drifts has its stretches wander across the grid, and one that skips
// slots as a rule skips more; both are judged.
TEST(Lab, AWatchKeepsItsScheduleWithoutDrift) {
    constexpr int kCycles = 60;
    constexpr double kInterval = 0.1;
    constexpr double kSlack = 0.025;
    constexpr int kPerCycle = 3;
    constexpr double kSkipsAMachineMakes = 3;
    Launch launch;
    launch.paced = true;
    launch.logTimes = true;
    launch.programArgs = {"-a", "1", "--watch", "0.1", "--count", std::to_string(kCycles)};
    launch.limitSeconds = 30;
    // Not judged here: whether each reading worked (a busy machine can stretch a paced
    // reply's gaps past the line's limit). Every cycle sends its requests either way.
    Outcome run;
    std::vector<double> offsets;  // each cycle's first request against t0 + k·interval
    const bool judged = KeptSchedule("AWatchKeepsItsScheduleWithoutDrift", [&] {
        run = WithSimulator(Options({"--address", "1"}), false, launch);
        offsets.clear();
        if (run.requestTimes.size() != static_cast<size_t>(kCycles * kPerCycle)) return true;  // judged: it fails
        for (int k = 0; k < kCycles; ++k)
            offsets.push_back(run.requestTimes[static_cast<size_t>(k * kPerCycle)] - run.requestTimes[0] -
                              k * kInterval);
        const double base = Earliest(offsets, 0, 10);
        const double end = Earliest(offsets, offsets.size() - 10, offsets.size());
        // A machine only makes cycles late, and only a few slots are lost to it in a run.
        const double slots = std::round((end - base) / kInterval);
        if (slots < 1 || slots > kSkipsAMachineMakes) return true;
        size_t onTheGrid = 0;
        const size_t stretches = offsets.size() - 4;
        for (size_t k = 0; k < stretches; ++k)
            onTheGrid += std::fabs(Phase(Earliest(offsets, k, k + 5) - base, kInterval)) <= kSlack;
        const bool slotsSkipped = std::fabs(Phase(end - base, kInterval)) <= kSlack && 3 * onTheGrid >= 2 * stretches;
        return !slotsSkipped;
    });
    if (!judged) return;
    ASSERT_EQ(static_cast<size_t>(kCycles * kPerCycle), run.requestTimes.size()) << run.err;
    const double base = Earliest(offsets, 0, 10);
    const double end = Earliest(offsets, offsets.size() - 10, offsets.size());
    EXPECT_NEAR(base, end, kSlack) << "the cycles drift from t0 + k·interval";
    for (size_t k = 0; k < offsets.size(); ++k) EXPECT_GE(offsets[k], base - kSlack) << "cycle " << k << " started early";
}

TEST(Lab, CsvOnStandardOutputIsAllThatGoesThere) {
    Launch launch;
    launch.programArgs = {"-a", "2", "--read", "0,0", "--read", "10,30", "--csv", "-"};
    const Outcome run = WithSimulator(Options({"--address", "2", "--name", "a,\"b\""}), false, launch);
    EXPECT_EQ(0, run.exitCode);
    const auto rows = ParseCsv(run.out);
    ASSERT_EQ(2u, rows.size()) << run.out;
    EXPECT_EQ((std::vector<std::string>{"time", "address", "z00r00", "z00r00_result", "z10r30", "z10r30_result"}),
              rows[0]);
    ASSERT_EQ(6u, rows[1].size());
    EXPECT_EQ("a,\"b\"", rows[1][2]) << "a text with a comma and quotes survives the quoting";
    EXPECT_EQ("7.3", rows[1][4]);
    EXPECT_NE(std::string::npos, run.err.find(InstrumentLine(2))) << "the report goes to standard error";
}

TEST(Lab, CsvOnATerminalIsInItsCharacterSet) {
    // The name is held as UTF-8 in the CSV; a KOI8-R terminal is shown it in KOI8-R ("ЭДС":
    // FCh E4h F3h), not as UTF-8 bytes, some of which it would take for control codes.
    Launch launch;
    launch.terminalLocale = "ru_RU.KOI8-R";
    launch.programArgs = {"-a", "2", "--read", "0,0", "--csv", "-"};
    const Outcome run = WithSimulator(Options({"--address", "2", "--name", "ЭДС"}), false, launch);
    EXPECT_EQ(0, run.exitCode);
    const auto rows = ParseCsv(run.out);
    ASSERT_EQ(2u, rows.size()) << run.out;
    ASSERT_EQ(4u, rows[1].size()) << run.out;
    EXPECT_EQ("\xFC\xE4\xF3", rows[1][2]);
}

TEST(Lab, VerboseWatchShowsTheFramesOfEveryCycle) {
    Launch launch;
    launch.programArgs = {"-a", "1", "--watch", "0", "--count", "3", "--verbose"};
    const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
    EXPECT_EQ(0, run.exitCode);
    const std::string cycle = kEmfCaption + Frames(Request(1, 0x10, 0x10), Reply(1, 0x10, 0x10, 0x10, kEmf)) +
                              FloatData("25.") + kPxCaption +
                              Frames(Request(1, 0x10, 0x30), Reply(1, 0x10, 0x10, 0x30, kPx)) + FloatData("7.3000002") +
                              kTemperatureCaption +
                              Frames(Request(1, 0xA0, 0x20), Reply(1, 0x10, 0xA0, 0x20, kTemperature)) +
                              FloatData("5.0000001e-002");
    size_t cycles = 0;
    for (size_t at = 0; (at = run.out.find(cycle, at)) != std::string::npos; ++at) ++cycles;
    EXPECT_EQ(3u, cycles) << run.out;
    EXPECT_EQ(Logged(Join(Join(RowRequests(1), RowRequests(1)), RowRequests(1))), run.requests);
}

namespace {

bool PortGone(const std::vector<std::string>& row) { return row.size() == 8 && row[7] == "258"; }

}  // namespace

TEST(Lab, ALoggingRunOutlivesTheLine) {
    const std::string link = UniqueTempPath("port");
    const std::string csv = UniqueTempPath("log") + ".csv";
    auto first = std::make_unique<BackgroundSimulator>(
        link, Options({"--address", "1", "--fault-param", "A0,20", "--hangup-after", "3"}));
    ProcessSetup setup;
    setup.args = {TRIVELON_PATH, "--port", link, "--address", "1", "--watch", "0.1", "--csv", csv};
    int devNull = open("/dev/null", O_RDWR);
    setup.stdoutFd = devNull;
    const pid_t program = StartProcess(setup);
    close(devNull);

    // The first line hangs up in the first cycle's temperature reply, and its device goes.
    size_t gone = 0;
    ASSERT_TRUE(WaitForRow(csv, 0, PortGone, gone)) << ReadFile(csv);
    first->Stop();
    // A new line on the same path, as a replugged adapter comes back.
    BackgroundSimulator second(link, Options({"--address", "1"}));
    size_t back = 0;
    EXPECT_TRUE(WaitForRow(csv, gone, AllRead, back)) << ReadFile(csv);
    kill(program, SIGTERM);
    ProcessEnd end;
    ASSERT_TRUE(WaitProcess(program, 10, end));
    EXPECT_TRUE(WIFEXITED(end.status)) << "SIGTERM ends the loop, not the program mid-row";
    EXPECT_EQ(1, end.exitCode) << "readings failed on the way";

    const auto rows = ParseCsv(ReadFile(csv));
    ASSERT_GT(rows.size(), back);
    EXPECT_EQ("257", rows[1][7]) << "the cut reply";
    for (size_t k = 1; k < rows.size(); ++k) EXPECT_EQ(8u, rows[k].size()) << "row " << k << " is whole";
    std::remove(csv.c_str());
}

TEST(Lab, AWatchEndsAtAKeyOrATermSignalAfterItsRow) {
    struct Case {
        const char* what;
        bool key;
        const char* interval;
    };
    for (const Case c : {Case{"a key", true, "0.05"}, Case{"a key, as fast as the line allows", true, "0"},
                         Case{"SIGTERM", false, "0.05"}}) {
        const Pty terminal;
        const int master = terminal.master;
        const int slave = terminal.slave;
        termios before{};
        tcgetattr(slave, &before);
        const std::string csv = UniqueTempPath("log") + ".csv";
        const std::string link = UniqueTempPath("port");
        BackgroundSimulator sim(link, Options({"--address", "1"}));
        ProcessSetup setup;
        setup.args = {TRIVELON_PATH, "--port", link, "-a", "1", "--watch", c.interval, "--csv", csv};
        // Run from a terminal as a user runs it: in the foreground of its controlling terminal.
        setup.stdinFd = slave;
        setup.controllingTerminal = slave;
        int devNull = open("/dev/null", O_RDWR);
        setup.stdoutFd = devNull;
        const pid_t program = StartProcess(setup);
        close(devNull);
        size_t at = 0;
        ASSERT_TRUE(WaitForRow(csv, 1, AllRead, at)) << c.what;
        if (c.key) {
            termios now{};
            for (int i = 0; i < 2000 && tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) != 0; ++i) usleep(1000);
            ASSERT_EQ(0u, now.c_lflag & ICANON) << "keys are watched without Enter";
            ASSERT_EQ(1, write(master, "q", 1));
        } else {
            kill(program, SIGTERM);
        }
        ProcessEnd end;
        ASSERT_TRUE(WaitProcess(program, 10, end)) << c.what;
        EXPECT_TRUE(WIFEXITED(end.status)) << c.what;
        EXPECT_EQ(0, end.exitCode) << c.what;
        termios after{};
        tcgetattr(slave, &after);
        EXPECT_EQ(before.c_lflag, after.c_lflag) << c.what << ": the terminal is restored";
        const auto rows = ParseCsv(ReadFile(csv));
        for (size_t k = 1; k < rows.size(); ++k) EXPECT_TRUE(AllRead(rows[k])) << c.what << ": row " << k;
        std::remove(csv.c_str());
    }
}

// The Windows build (under Wine, when one is given) reads a known address and a --read list
// exactly as the Linux build does, and logs a watch to CSV.
TEST_F(Dialogue, LabOptionsOnEveryBuild) {
    Launch launch;
    launch.programArgs = {"-a", "1", "--read", "10,10", "--read", "A0,20"};
    const Outcome read = WithSimulator(Options({"--address", "1"}), launch);
    EXPECT_EQ(0u, read.out.find(InstrumentLine(1))) << read.out;
    EXPECT_EQ(0, read.exitCode);

    launch.programArgs = {"-a", "1", "--watch", "0", "--count", "2", "--csv", "-"};
    const Outcome watch = WithSimulator(Options({"--address", "1"}), WindowsExe() != nullptr, launch);
    const auto rows = ParseCsv(watch.out);
    ASSERT_EQ(3u, rows.size()) << watch.out;
    EXPECT_EQ((std::vector<std::string>{"time", "address", "emf", "emf_result", "px", "px_result", "temperature",
                                        "temperature_result"}),
              rows[0]);
    for (size_t k = 1; k < rows.size(); ++k) {
        EXPECT_EQ((std::vector<std::string>{rows[k][0], "1", "25", "0", "7.3", "0", "0.05", "0"}), rows[k]);
        EXPECT_GT(EpochMilliseconds(rows[k][0]), 0) << "a time stamp in ISO 8601 form";
    }
    EXPECT_EQ(0, watch.exitCode);
}
