// Running the program and the simulator as a user would, and the output the program must
// write, built from its texts and rules.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/cp866.h"
#include "tests/process.h"
#include "tests/pty_instrument.h"
#include "tests/schedule.h"
#include "tests/ser2net_support.h"

namespace e2e {

struct Outcome {
    std::string out;
    std::string err;
    int exitCode = -1;
    double seconds = 0;     // wall time
    double cpuSeconds = 0;  // user and system time of the process and everything it waited for
    bool hung = false;      // ended by the time limit, with everything it started
    bool late = false;      // the simulator did not keep its schedule (a busy machine)
    long long latestMicros = 0;  // by how much it was late at the most
    std::vector<std::string> requests;  // as the simulator logged them: "00 01 04 00 10 00 00 15"
    std::vector<double> requestTimes;   // when each arrived, on the monotonic clock (Launch.logTimes)
    std::vector<std::string> replayNotes;  // what the simulator's log says of a replay: "replay: no reply for 00 05 ..."
};

struct Launch {
    bool closeOutputEarly = false;  // the reader of standard output goes away at once
    bool outputToClosedTerminal = false;  // standard output is a terminal that has hung up
    const char* terminalLocale = nullptr;  // standard output is a terminal, in this locale (LC_ALL)
    double limitSeconds = 110;      // then the run is ended as hung
    // The case is about time (gaps, delays, a hang-up mid-reply): the simulator keeps the
    // line's 9600-baud pace and says when it could not. Otherwise each reply goes at once.
    bool paced = false;
    std::vector<std::string> programArgs;  // the program's own command line
    // The program is given the simulator's port as `--port PATH`, with TRIVELON_COM1 leading
    // nowhere, so only the path can reach the instrument (the Linux build).
    bool portByPath = false;
    bool logTimes = false;  // the simulator notes when each request arrived
};

inline Outcome FromRun(const ProcessRun& run) {
    Outcome o;
    o.out = run.out;
    o.err = run.err;
    o.exitCode = run.exitCode;
    o.seconds = run.seconds;
    o.cpuSeconds = run.cpuSeconds;
    o.hung = run.hung;
    if (run.hung) ADD_FAILURE() << "the run did not end in time";
    return o;
}

// Runs args with standard input from /dev/null and standard output collected.
inline Outcome Execute(const std::vector<std::string>& args, const Launch& launch = {}) {
    ProcessSetup setup;
    setup.args = args;
    int terminal = -1;
    if (launch.outputToClosedTerminal) {
        // A terminal whose other side is gone (a closed window, a dropped ssh session):
        // every write to it fails.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal, 0);
        close(master);
        setup.stdoutFd = terminal;
    }
    int master = -1;
    if (launch.terminalLocale != nullptr) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal, 0);
        termios t{};
        tcgetattr(terminal, &t);
        cfmakeraw(&t);  // the bytes as the program wrote them
        tcsetattr(terminal, TCSANOW, &t);
        setup.stdoutFd = terminal;
        setup.environment.push_back(std::string("LC_ALL=") + launch.terminalLocale);
    }
    const ProcessRun run = RunProcess(setup, launch.limitSeconds, launch.closeOutputEarly);
    Outcome outcome = FromRun(run);
    if (master >= 0) {
        char bytes[256];
        pollfd p{master, POLLIN, 0};
        for (ssize_t n = 0; poll(&p, 1, 200) > 0 && (p.revents & POLLIN) && (n = read(master, bytes, sizeof bytes)) > 0;)
            outcome.out.append(bytes, static_cast<size_t>(n));
        close(master);
    }
    if (terminal >= 0) close(terminal);
    return outcome;
}

// The Windows build under test, run through Wine, when TRIVELON_WINE_EXE names it.
inline const char* WindowsExe() {
    const char* exe = std::getenv("TRIVELON_WINE_EXE");
    return exe != nullptr && exe[0] != '\0' ? exe : nullptr;
}

inline std::vector<std::string> ProgramCommand(bool windows, const std::vector<std::string>& programArgs = {}) {
    std::vector<std::string> command{TRIVELON_PATH};
    if (windows) command = {WINE_RUN_PATH, WindowsExe()};
    command.insert(command.end(), programArgs.begin(), programArgs.end());
    return command;
}

// What the simulator's log says of a run: the requests it received, and whether it kept
// its schedule.
inline void ReadSimulatorLog(const std::string& path, Outcome& run) {
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);) {
        double time = -1;
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {  // "<seconds> request ..." with --log-times
            const size_t space = line.find(' ');
            time = std::stod(line.substr(0, space));
            line = space == std::string::npos ? std::string() : line.substr(space + 1);
        }
        if (line.rfind("request ", 0) == 0) {
            run.requests.push_back(line.substr(8));
            if (time >= 0) run.requestTimes.push_back(time);
        }
        if (line.rfind("replay: ", 0) == 0) run.replayNotes.push_back(line);
        if (line.rfind("late ", 0) == 0) {
            run.late = true;
            const size_t number = line.find_last_of(' ', line.size() - 4);  // "late <what> <micros> us"
            if (number != std::string::npos) run.latestMicros = std::max(run.latestMicros, std::atoll(line.c_str() + number + 1));
        }
    }
    std::remove(path.c_str());
}

inline std::string UniqueTempPath(const std::string& what) {
    static int count = 0;
    return testing::TempDir() + "trivelon-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(count++);
}

// The search line before the port, and the key prompt: the dialogue's first and last texts.
inline const std::string kSearchPrefix = Cp866("Поиск прибора в последовательном порту ");
inline const std::string kPrompt = Cp866("Нажмите любую клавишу для выхода из программы ");

// The line the simulator serves, by TRIVELON_TEST_TRANSPORT (the same cases, run again by
// CTest): its pseudo-terminal; "tcp", a TCP port of its own on the loopback, as a serial device
// server; "ser2net-tcp" and "ser2net-rfc2217", its pseudo-terminal served by ser2net on the
// loopback, raw or with RFC 2217.
enum class Transport { Pty, Tcp, Ser2netTcp, Ser2netRfc2217 };

inline Transport TestTransport() {
    const char* transport = std::getenv("TRIVELON_TEST_TRANSPORT");
    const std::string name = transport != nullptr ? transport : "";
    if (name == "tcp") return Transport::Tcp;
    if (name == "ser2net-tcp") return Transport::Ser2netTcp;
    if (name == "ser2net-rfc2217") return Transport::Ser2netRfc2217;
    return Transport::Pty;
}

// The simulator's own TCP port.
inline bool OverTcp() { return TestTransport() == Transport::Tcp; }
inline bool ThroughSer2net() {
    return TestTransport() == Transport::Ser2netTcp || TestTransport() == Transport::Ser2netRfc2217;
}
// The program reaches the line over a network: no gap rule, a window that counts the round trip.
inline bool OverANetwork() { return TestTransport() != Transport::Pty; }

// Why the cases of this transport cannot run here, or nullptr.
inline const char* TransportMissing() { return ThroughSer2net() ? Ser2netMissing() : nullptr; }

// Skips the case where its transport cannot run, saying why.
#define SKIP_WITHOUT_THE_TRANSPORT()                                         \
    if (const char* missing = ::e2e::TransportMissing(); missing != nullptr) \
    GTEST_SKIP() << missing

// The simulator's arguments up to its command: the line, the log, the pace.
inline std::vector<std::string> SimulatorLine(const std::string& logPath, const std::string& link, bool paced) {
    std::vector<std::string> args{SIM_PATH, "--log", logPath};
    if (OverTcp())
        args.insert(args.end(), {"--tcp", "127.0.0.1:0"});
    else
        args.insert(args.end(), {"--link", link});
    if (!paced) args.insert(args.end(), {"--baud", "0"});
    return args;
}

// A simulator serving a pty behind a link of its own (or, with tcp, a TCP port on the
// loopback), left running until stopped. `port` is what the program is given as --port.
struct BackgroundSimulator {
    pid_t pid = -1;
    std::string port;

    BackgroundSimulator(const std::string& link, const std::vector<std::string>& options, bool tcp = false)
        : BackgroundSimulator(UnpacedLine(link, options, tcp), tcp ? std::string() : link) {}
    // args: the simulator's whole command line, with no command after it; link: the link it
    // makes with --link, or empty when it serves TCP.
    BackgroundSimulator(const std::vector<std::string>& args, const std::string& link) {
        ProcessSetup setup;
        setup.args = args;
        int out[2];
        EXPECT_EQ(0, pipe(out));
        setup.stdoutFd = out[1];
        pid = StartProcess(setup);
        close(out[1]);
        std::string printed;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') printed += c;
        close(out[0]);  // its path or address is printed: the line is there
        port = link.empty() ? printed : link;
    }
    ~BackgroundSimulator() { Stop(); }
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        ProcessEnd end;
        WaitProcess(pid, 10, end);
        pid = -1;
    }

private:
    static std::vector<std::string> UnpacedLine(const std::string& link, const std::vector<std::string>& options,
                                                bool tcp) {
        std::vector<std::string> args{SIM_PATH, "--baud", "0"};
        if (tcp)
            args.insert(args.end(), {"--tcp", "127.0.0.1:0"});
        else
            args.insert(args.end(), {"--link", link});
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
};

// The program run against a simulator that serves its pty in the background (simulator: its
// whole command line, making `link`), through ser2net's accepter, whose connector runs the
// line at `speed`. The program gets the server's address as TRIVELON_COM1, so the search line
// names port 1 as on a pty, or with portByPath as --port. whileRunning runs on a thread of its
// own beside the program, told when the program has ended, and is waited for before the
// simulator and ser2net are stopped.
inline Outcome ThroughSer2netRun(const std::vector<std::string>& simulator, const std::string& link, Accepter accepter,
                                 const std::vector<std::string>& program, const Launch& launch, int speed = 9600,
                                 const std::function<void(const std::atomic<bool>& ended)>& whileRunning = {}) {
    Outcome run;
    BackgroundSimulator sim(simulator, link);
    Ser2net server(link, speed);
    if (!server.Ready()) {
        ADD_FAILURE() << "ser2net did not start:\n" << server.Log();
        return run;
    }
    const std::string url = server.Url(accepter);
    std::vector<std::string> args{"/usr/bin/env",
                                  "TRIVELON_COM1=" + (launch.portByPath ? std::string("/nonexistent/trivelon-com1") : url)};
    args.insert(args.end(), program.begin(), program.end());
    if (launch.portByPath) args.insert(args.end(), {"--port", url});
    std::atomic<bool> ended{false};
    {
        struct Beside {  // told and joined however this scope is left, before the servers stop
            std::thread thread;
            std::atomic<bool>& ended;
            ~Beside() {
                ended = true;
                if (thread.joinable()) thread.join();
            }
        } beside{whileRunning ? std::thread(whileRunning, std::cref(ended)) : std::thread(), ended};
        run = Execute(args, launch);
    }
    server.Stop();
    sim.Stop();
    return run;
}

inline Outcome WithSimulator(const std::vector<std::string>& simOptions, bool windows, Launch launch = {}) {
    const std::string logPath = UniqueTempPath("sim-log");
    // The program gets the port through a link that goes away with the port, so a port that
    // vanishes cannot be mistaken for another test's pseudo-terminal that reused its number.
    const std::string link = UniqueTempPath("port");
    std::vector<std::string> args = SimulatorLine(logPath, link, launch.paced);
    if (launch.logTimes) args.push_back("--log-times");
    args.insert(args.end(), simOptions.begin(), simOptions.end());
    const std::vector<std::string>& programArgs = launch.programArgs;
    const std::vector<std::string> program = ProgramCommand(windows, programArgs);
    if (ThroughSer2net()) {
        const Accepter accepter = TestTransport() == Transport::Ser2netTcp ? Accepter::Raw : Accepter::Rfc2217;
        Outcome run = ThroughSer2netRun(args, link, accepter, program, launch);
        ReadSimulatorLog(logPath, run);
        return run;
    }
    args.push_back("--");
    if (launch.portByPath && OverTcp()) {
        // The address is known once the simulator listens: it hands it over as TRIVELON_COM1.
        args.insert(args.end(), {"/bin/sh", "-c",
                                 "exec env TRIVELON_COM1=/nonexistent/trivelon-com1 \"$@\" --port \"$TRIVELON_COM1\"",
                                 "sh"});
        args.insert(args.end(), program.begin(), program.end());
    } else if (launch.portByPath) {
        args.insert(args.end(), {"/usr/bin/env", "TRIVELON_COM1=/nonexistent/trivelon-com1"});
        args.insert(args.end(), program.begin(), program.end());
        args.insert(args.end(), {"--port", link});
    } else {
        args.insert(args.end(), program.begin(), program.end());
    }
    Outcome run = Execute(args, launch);
    ReadSimulatorLog(logPath, run);
    return run;
}

// A run of the program as a tool (`--port ADDRESS`) turned into the dialogue's form: the
// search line names port 1 and the key prompt ends it.
inline std::string AsDialogue(const std::string& toolOutput) {
    const size_t lineEnd = toolOutput.find("\r\n");
    const std::string rest = lineEnd == std::string::npos ? std::string() : toolOutput.substr(lineEnd + 2);
    return kSearchPrefix + "1: \r\n" + rest + kPrompt;
}

// The program run against the simulator with the given options. The Windows build must
// write exactly what the Linux build writes. Over a network the Windows build can reach the
// simulator only through --port: both builds are then run so, compared with each other,
// and with the Linux build's dialogue, which is what the test judges.
inline Outcome WithSimulator(const std::vector<std::string>& simOptions, const Launch& launch = {}) {
    if (WindowsExe() == nullptr) return WithSimulator(simOptions, false, launch);
    Outcome native = WithSimulator(simOptions, false, launch);
    if (OverANetwork()) {
        Launch tool = launch;
        tool.portByPath = true;
        const Outcome nativeTool = WithSimulator(simOptions, false, tool);
        const Outcome windowsTool = WithSimulator(simOptions, true, tool);
        EXPECT_EQ(native.out, AsDialogue(nativeTool.out)) << "--port ADDRESS writes the dialogue without the prompt";
        EXPECT_EQ(AsDialogue(nativeTool.out), AsDialogue(windowsTool.out))
            << "the Windows build's output differs from the Linux build's";
        EXPECT_EQ(nativeTool.requests, windowsTool.requests) << "the Windows build sent other requests";
        EXPECT_EQ(nativeTool.exitCode, windowsTool.exitCode) << "the Windows build's exit status differs";
        native.late = native.late || nativeTool.late || windowsTool.late;
        return native;
    }
    Outcome windows = WithSimulator(simOptions, true, launch);
    EXPECT_EQ(native.out, windows.out) << "the Windows build's output differs from the Linux build's";
    EXPECT_EQ(native.requests, windows.requests) << "the Windows build sent other requests";
    EXPECT_EQ(native.exitCode, windows.exitCode) << "the Windows build's exit status differs";
    windows.late = windows.late || native.late;
    return windows;
}

// Dialogue scenarios run on the Linux build, and on the Windows build when one is given.
class Dialogue : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_THE_TRANSPORT();
        if (WindowsExe() != nullptr && Execute({WINE_RUN_PATH, "--check"}).exitCode != 0)
            GTEST_SKIP() << "Wine cannot run here inside a private mount namespace (needs root and Wine); "
                            "the Windows build is not run unprotected";
    }
};

// Scenarios that only the Linux build runs.
#define SKIP_FOR_WINDOWS_BUILD() \
    if (::e2e::WindowsExe() != nullptr) GTEST_SKIP() << "runs on the Linux build only"

// ---- the expected stream, from the program's texts and rules --------------------------

inline std::string Hex(const Bytes& frame, const char* separator) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < frame.size(); ++i) {
        if (i > 0) text += separator;
        std::snprintf(two, sizeof two, "%02X", frame[i]);
        text += two;
    }
    return text;
}

inline Bytes Request(int address, int z, int r) {
    return WithChecksum({0x00, static_cast<unsigned char>(address), 0x04, 0x00, 0x10, static_cast<unsigned char>(z),
                         static_cast<unsigned char>(r)});
}

inline Bytes Reply(int address, int operation, int z, int r, const Bytes& data) {
    Bytes frame{0x00, static_cast<unsigned char>(address), static_cast<unsigned char>(data.size() + 4), 0x00,
                static_cast<unsigned char>(operation), static_cast<unsigned char>(z), static_cast<unsigned char>(r)};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithChecksum(frame);
}

inline std::string Frames(const Bytes& request, const Bytes& reply) {
    return "> " + Hex(request, ",") + "\r\n< " + Hex(reply, ",") + "\r\n";
}

inline const std::string kSearch = kSearchPrefix + "1: \r\n";
inline const std::string kNotFound = Cp866("прибор не обнаружен \r\n");
inline const std::string kNameCaption = Cp866("Наименование прибора (Z=0, R=0):\r\n");
inline const std::string kEmfCaption = Cp866("ЭДС первого канала (Z=10h, R=10h):\r\n");
inline const std::string kPxCaption = Cp866("pX/pH первого канала (Z=10h, R=30h):\r\n");
inline const std::string kTemperatureCaption = Cp866("Температура (Z=0A0h, R=20h):\r\n");

inline std::string Found(int address) {
    return Cp866("\r\nОбнаружен прибор номер ") + std::to_string(address) + " \r\n\n";
}
inline std::string TextData(const std::string& text) { return Cp866("Данные (строка ASCII): ") + text + "\n\r\n"; }
inline std::string FloatData(const std::string& value) { return Cp866("Данные (float): ") + value + "\n\r\n"; }
inline std::string ErrorLine(int code, const std::string& utf8Message) {
    return Cp866("Ошибка ") + std::to_string(code) + Cp866(utf8Message) + "\r\n";
}

// The simulator's instrument in these tests: name "pH-150", EMF 25, pX/pH 7.3, temperature 0.05.
inline const std::vector<std::string> kInstrument{"--name", "pH-150", "--emf-bits", "41C80000",
                                           "--px-bits", "40E9999A", "--temperature-bits", "3D4CCCCD"};
inline const Bytes kName{'p', 'H', '-', '1', '5', '0'};
inline const Bytes kEmf{0x00, 0x00, 0xC8, 0x41, 0x00};
inline const Bytes kPx{0x9A, 0x99, 0xE9, 0x40, 0x00};
inline const Bytes kTemperature{0xCD, 0xCC, 0x4C, 0x3D, 0x00};

inline std::vector<std::string> Options(std::vector<std::string> extra) {
    std::vector<std::string> all = kInstrument;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// Everything after the search for an instrument at `address` that answers every row.
inline std::string Rows(int address) {
    return kNameCaption + Frames(Request(address, 0, 0), Reply(address, 0x10, 0, 0, kName)) + TextData("pH-150") +
           kEmfCaption + Frames(Request(address, 0x10, 0x10), Reply(address, 0x10, 0x10, 0x10, kEmf)) +
           FloatData("25.") + kPxCaption +
           Frames(Request(address, 0x10, 0x30), Reply(address, 0x10, 0x10, 0x30, kPx)) + FloatData("7.3000002") +
           kTemperatureCaption +
           Frames(Request(address, 0xA0, 0x20), Reply(address, 0x10, 0xA0, 0x20, kTemperature)) +
           FloatData("5.0000001e-002");
}

// The first line of --address N.
inline std::string InstrumentLine(int address) {
    return Cp866("Прибор номер ") + std::to_string(address) + Cp866(" в последовательном порту ") + "1 \r\n\n";
}

// The caption of --read Z,R, in the program's notation.
inline std::string ParameterCaption(const std::string& z, const std::string& r) {
    return Cp866("Параметр (Z=" + z + ", R=" + r + "):\r\n");
}

// Bytes 00h to FFh in order, as an instrument's name: CR, LF, XON, XOFF, Ctrl+C, Ctrl+Z,
// DEL and FFh among them.
inline Bytes EveryByteValue() {
    Bytes bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<unsigned char>(b));
    return bytes;
}

// A name as the report shows it: each byte below 20h becomes a space, every other stays.
inline std::string AsText(const Bytes& bytes) {
    std::string text;
    for (const unsigned char b : bytes) text += static_cast<char>(b < 0x20 ? 0x20 : b);
    return text;
}

inline std::vector<std::string> Logged(const std::vector<Bytes>& frames) {
    std::vector<std::string> lines;
    for (const Bytes& f : frames) lines.push_back(Hex(f, " "));
    return lines;
}

inline std::vector<Bytes> SearchRequests(int upTo) {
    std::vector<Bytes> frames;
    for (int a = 0; a <= upTo; ++a) frames.push_back(Request(a, 0, 0));
    return frames;
}

inline std::vector<Bytes> RowRequests(int address) {
    return {Request(address, 0x10, 0x10), Request(address, 0x10, 0x30), Request(address, 0xA0, 0x20)};
}

inline std::vector<Bytes> Join(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace e2e
