// Logging runs nobody watches, and the signals that end them: a watch started with `&` from
// an interactive shell, keys typed before the watch, a terminal that hangs up, and Ctrl+C or
// SIGTERM during the search or the schedule's wait.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/watch_support.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The requests the simulator has logged so far.
size_t LoggedRequests(const std::string& logPath) {
    std::ifstream log(logPath);
    size_t count = 0;
    for (std::string line; std::getline(log, line);)
        if (line.rfind("request ", 0) == 0) ++count;
    return count;
}

// Waits, 20 s at most, until the simulator has logged `count` requests.
bool WaitForRequests(const std::string& logPath, size_t count) {
    for (int i = 0; i < 2000; ++i) {
        if (LoggedRequests(logPath) >= count) return true;
        usleep(10000);
    }
    return false;
}

// Waits, 20 s at most, until the program has set the terminal for watching keys.
bool KeysWatched(int slave) {
    termios now{};
    for (int i = 0; i < 2000; ++i) {
        if (tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) == 0) return true;
        usleep(10000);
    }
    return false;
}

// A process started by a case: one the case leaves running (it stopped early) is ended with
// its group, so a watch never outlives its test.
struct Started {
    pid_t pid = -1;

    explicit Started(pid_t started) : pid(started) {}
    ~Started() {
        ProcessEnd end;
        if (pid > 0) WaitProcess(pid, 0, end);
    }
    bool Wait(double limitSeconds, ProcessEnd& end) {
        const bool ended = WaitProcess(pid, limitSeconds, end);
        pid = -1;
        return ended;
    }
};

pid_t StartWatch(ProcessSetup& setup, const std::vector<std::string>& args) {
    setup.args = {TRIVELON_PATH};
    setup.args.insert(setup.args.end(), args.begin(), args.end());
    const int devNull = open("/dev/null", O_RDWR);
    if (setup.stdoutFd < 0) setup.stdoutFd = devNull;
    const pid_t pid = StartProcess(setup);
    close(devNull);
    return pid;
}

}  // namespace

// The user's case: `trivelon … --watch … --csv ph.csv &` typed into an interactive shell. The
// job runs in the background of the shell's terminal, with that terminal as its standard input
// and output: it must log its rows, not stop at the first attempt to set the terminal.
TEST(Unattended, AWatchStartedWithAmpersandFromAnInteractiveShellLogsItsRows) {
    struct Case {
        const char* what;
        const char* before;  // typed before the command, on the same line
    };
    // With `stty tostop` every write of a background job to the terminal is stopped unless the
    // job holds SIGTTOU back; in a UTF-8 locale the program's first write is the window title.
    for (const Case c : {Case{"a terminal as it comes", ""},
                         Case{"tostop set, a UTF-8 terminal", "stty tostop; LC_ALL=C.UTF-8 "}}) {
        const Pty terminal;
        fcntl(terminal.master, F_SETFL, fcntl(terminal.master, F_GETFL) | O_NONBLOCK);
        const std::string link = UniqueTempPath("port");
        const std::string csv = UniqueTempPath("log") + ".csv";
        const std::string status = UniqueTempPath("status");
        const std::string jobPid = UniqueTempPath("pid");
        BackgroundSimulator sim(link, Options({"--address", "1"}));

        ProcessSetup shell;
        shell.args = {"/bin/bash", "--norc", "--noprofile", "-i"};
        shell.environment = {"PS1=$ ", "TERM=dumb", "HISTFILE=/dev/null"};
        shell.stdinFd = terminal.slave;
        shell.stdoutFd = terminal.slave;
        shell.stderrFd = terminal.slave;
        shell.controllingTerminal = terminal.slave;
        Started bash(StartProcess(shell));
        ASSERT_GT(bash.pid, 0);
        // The job's status once it ends; `wait` keeps it a background job meanwhile.
        const std::string command = std::string(c.before) + TRIVELON_PATH + " --port " + link +
                                    " -a 1 --watch 0.05 --count 5 --csv " + csv + " & echo $! > " + jobPid +
                                    "; wait $!; echo \"status $?\" > " + status + "\n";
        ASSERT_EQ(static_cast<ssize_t>(command.size()), write(terminal.master, command.data(), command.size()));

        std::string screen;  // what the terminal shows: the shell's lines and the job's rows
        char buffer[4096];
        for (int i = 0; i < 2000 && ReadFile(status).find('\n') == std::string::npos; ++i) {
            for (ssize_t n; (n = read(terminal.master, buffer, sizeof buffer)) > 0;)
                screen.append(buffer, static_cast<size_t>(n));
            usleep(10000);
        }
        const pid_t job = std::atoi(ReadFile(jobPid).c_str());
        if (job > 0 && kill(job, 0) == 0) kill(job, SIGKILL);  // a job left stopped must not outlive the test
        EXPECT_EQ(5, write(terminal.master, "exit\n", 5));
        ProcessEnd end;
        bash.Wait(10, end);

        EXPECT_EQ("status 0\n", ReadFile(status)) << c.what << ": 128 + 22 is stopped by SIGTTOU\n" << screen;
        const auto rows = ParseCsv(ReadFile(csv));
        EXPECT_EQ(6u, rows.size()) << c.what << ": the header and five rows:\n" << screen;
        for (size_t k = 1; k < rows.size(); ++k) EXPECT_TRUE(AllRead(rows[k])) << c.what << ": row " << k;
        for (const std::string& path : {csv, status, jobPid}) std::remove(path.c_str());
    }
}

// Keys typed before the watch (while the search runs, or before the program started) are not
// a key press: the watch goes on, and a key pressed during it still ends it.
TEST(Unattended, KeysTypedBeforeTheWatchDoNotEndIt) {
    struct Case {
        const char* what;
        bool duringSearch;
    };
    for (const Case c : {Case{"typed before the program started", false}, Case{"typed during the search", true}}) {
        const Pty terminal;
        const std::string link = UniqueTempPath("port");
        const std::string log = UniqueTempPath("sim-log");
        const std::string csv = UniqueTempPath("log") + ".csv";
        // Addresses 0 to 2 are silent: the search takes three 200 ms read time-outs.
        BackgroundSimulator sim(link, Options({"--address", "3", "--log", log}));
        if (!c.duringSearch) {
            ASSERT_EQ(1, write(terminal.master, "x", 1));
        }
        ProcessSetup setup;
        setup.stdinFd = terminal.slave;
        setup.controllingTerminal = terminal.slave;
        Started program(StartWatch(setup, {"--port", link, "--watch", "0.05", "--csv", csv}));
        if (c.duringSearch) {
            ASSERT_TRUE(WaitForRequests(log, 2)) << c.what << ": the search asks address 1";
            ASSERT_EQ(1, write(terminal.master, "x", 1));
        }
        size_t at = 0;
        EXPECT_TRUE(WaitForRow(csv, 2, AllRead, at)) << c.what << ": the watch ended early";
        EXPECT_TRUE(KeysWatched(terminal.slave)) << c.what;
        ASSERT_EQ(1, write(terminal.master, "q", 1));
        ProcessEnd end;
        EXPECT_TRUE(program.Wait(10, end)) << c.what << ": a key ends the watch";
        EXPECT_EQ(0, end.exitCode) << c.what;
        std::remove(csv.c_str());
        std::remove(log.c_str());
    }
}

// Ctrl+C or SIGTERM ends a watch within half a second wherever it is: during the search
// or the scan of --address all (256 silent addresses would take 51 s), after the address in
// progress, with no instrument found (exit status 1, no rows); during the schedule's wait, at once, after the row it has.
TEST(Unattended, AnEndingSignalEndsTheWatchPromptly) {
    struct Case {
        const char* what;
        int signalNumber;
        bool search;
        bool wholeBus = false;  // --address all: the scan first
    };
    for (const Case c : {Case{"SIGTERM during the search", SIGTERM, true}, Case{"Ctrl+C during the search", SIGINT, true},
                         Case{"SIGTERM during the scan of --address all", SIGTERM, true, true},
                         Case{"SIGTERM during a 60 s wait", SIGTERM, false}}) {
        const std::string link = UniqueTempPath("port");
        const std::string log = UniqueTempPath("sim-log");
        const std::string csv = UniqueTempPath("log") + ".csv";
        const std::string out = UniqueTempPath("out");
        BackgroundSimulator sim(link, c.search ? std::vector<std::string>{"--no-instrument", "--log", log}
                                               : Options({"--address", "1", "--log", log}));
        ProcessSetup setup;
        setup.stdoutFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args{"--port", link, "--watch", c.search ? "1" : "60", "--csv", csv};
        if (!c.search) args.insert(args.end(), {"-a", "1"});
        if (c.wholeBus) args.insert(args.end(), {"-a", "all"});
        Started program(StartWatch(setup, args));
        close(setup.stdoutFd);
        size_t at = 0;
        if (c.search) {
            ASSERT_TRUE(WaitForRequests(log, 3)) << c.what;
        } else {
            ASSERT_TRUE(WaitForRow(csv, 0, AllRead, at)) << c.what;
        }

        kill(program.pid, c.signalNumber);
        const auto sent = Clock::now();
        ProcessEnd end;
        ASSERT_TRUE(program.Wait(60, end)) << c.what;
        const double seconds = SecondsSince(sent);
        EXPECT_LT(seconds, 0.5) << c.what;
        EXPECT_TRUE(WIFEXITED(end.status)) << c.what << ": the first signal ends the watch, not the program";
        const auto rows = ParseCsv(ReadFile(csv));
        if (c.search) {
            EXPECT_EQ(1, end.exitCode) << c.what << ": no instrument found";
            EXPECT_TRUE(rows.empty()) << c.what;
            const std::string text = ReadFile(out);
            const std::string head =
                (c.wholeBus ? Cp866("Опрос всех адресов в последовательном порту ") : kSearchPrefix) + link + ": \r\n";
            const std::string stopped = Cp866("поиск прерван\r\n");
            const size_t dots = text.size() - std::min(text.size(), head.size() + stopped.size());
            EXPECT_EQ(head + std::string(dots, '.') + stopped, text) << c.what;
            EXPECT_LT(dots, 256u) << c.what << ": the search stopped";
        } else {
            EXPECT_EQ(0, end.exitCode) << c.what;
            EXPECT_EQ(2u, rows.size()) << c.what << ": the header and the one row";
        }
        for (const std::string& path : {csv, log, out}) std::remove(path.c_str());
    }
}

// The first signal lets the row in progress finish; a second one ends the program at once,
// by that signal, with the terminal's settings put back and the port out of exclusive mode.
TEST(Unattended, ASecondSignalEndsTheProgramAndPutsBackTheTerminalAndThePort) {
    PtyInstrument line;  // silent: each exchange holds the port for its 200 ms read
    const Pty terminal;
    termios before{};
    tcgetattr(terminal.slave, &before);
    ProcessSetup setup;
    setup.stdinFd = terminal.slave;
    setup.controllingTerminal = terminal.slave;
    Started program(StartWatch(setup, {"--port", line.Path(), "-a", "1", "--watch", "0"}));
    ASSERT_TRUE(KeysWatched(terminal.slave));
    bool exclusive = false;
    for (int i = 0; i < 2000 && !(exclusive = line.Exclusive()); ++i) usleep(1000);
    EXPECT_TRUE(exclusive) << "the program holds the port during an exchange";
    // Two different signals, so the second is not merged into the first while it is pending.
    kill(program.pid, SIGTERM);
    kill(program.pid, SIGINT);
    ProcessEnd end;
    ASSERT_TRUE(program.Wait(10, end));
    EXPECT_TRUE(WIFSIGNALED(end.status) && (WTERMSIG(end.status) == SIGTERM || WTERMSIG(end.status) == SIGINT))
        << end.status;
    termios after{};
    tcgetattr(terminal.slave, &after);
    EXPECT_EQ(before.c_lflag, after.c_lflag) << "the terminal is restored";
    EXPECT_FALSE(line.Exclusive()) << "the port is left open to others";
}

// With SIGHUP ignored (nohup, or a session that hangs up) the terminal can go while the watch
// runs: the keys are no longer watched, the watch goes on, and the process does not spin
// on a terminal that reports its hang-up at every look.
TEST(Unattended, AWatchOutlivesItsTerminal) {
    Pty terminal;
    const std::string link = UniqueTempPath("port");
    const std::string csv = UniqueTempPath("log") + ".csv";
    BackgroundSimulator sim(link, Options({"--address", "1"}));
    ProcessSetup setup;
    setup.stdinFd = terminal.slave;
    setup.controllingTerminal = terminal.slave;
    setup.ignoredSignals = {SIGHUP};
    Started program(StartWatch(setup, {"--port", link, "-a", "1", "--watch", "0.05", "--csv", csv}));
    size_t at = 0;
    ASSERT_TRUE(WaitForRow(csv, 0, AllRead, at));
    ASSERT_TRUE(KeysWatched(terminal.slave));
    terminal.CloseMaster();  // the terminal hangs up
    const auto closed = Clock::now();
    // Two seconds of the watch after the hang-up: spinning would take most of them.
    size_t after = at;
    ASSERT_TRUE(WaitForRow(csv, at + 40, AllRead, after)) << "the watch goes on";
    const double wall = SecondsSince(closed);
    kill(program.pid, SIGTERM);
    ProcessEnd end;
    ASSERT_TRUE(program.Wait(10, end));
    EXPECT_TRUE(WIFEXITED(end.status));
    EXPECT_EQ(0, end.exitCode);
    EXPECT_LT(end.cpuSeconds, 0.25 * wall) << "spun after the hang-up";
    std::remove(csv.c_str());
}

// Ctrl+C during the schedule's wait ends the watch at once, also when standard input is not a
// console or a terminal (a pipe, a file, a service): the row in progress is the last, and the
// exit status says it was read. The Windows build under Wine gets Ctrl+C as Wine delivers it,
// from SIGINT; a wait that does not look for it sleeps out the 60 s interval.
TEST_F(Dialogue, CtrlCEndsAWatchsWaitWithoutAConsole) {
    const bool windows = WindowsExe() != nullptr;
    const std::string link = UniqueTempPath("port");
    const std::string out = UniqueTempPath("csv");
    BackgroundSimulator sim(link, Options({"--address", "1"}), OverTcp());
    ProcessSetup setup;
    setup.args = ProgramCommand(windows, {"-a", "1", "--watch", "60", "--csv", "-"});
    if (windows && !OverTcp())
        setup.environment = {"TRIVELON_COM1=" + link};  // wine-run maps COM1 to it
    else
        setup.args.insert(setup.args.end(), {"--port", sim.port});
    setup.stdoutFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int devNull = open("/dev/null", O_WRONLY);
    setup.stderrFd = devNull;
    Started run(StartProcess(setup));
    close(setup.stdoutFd);
    close(devNull);
    size_t at = 0;
    ASSERT_TRUE(WaitForRow(out, 0, AllRead, at)) << "the first row";
    pid_t program = run.pid;
    for (int i = 0; windows && i < 1000 && (program = WineProgram(run.pid, WindowsExe())) < 0; ++i) usleep(10000);
    ASSERT_GT(program, 0);

    kill(program, SIGINT);
    const auto sent = Clock::now();
    ProcessEnd end;
    ASSERT_TRUE(run.Wait(90, end));
    // Under Wine the run includes stopping the wineserver; either way far from the 60 s.
    EXPECT_LT(SecondsSince(sent), windows ? 10.0 : 0.5) << "the wait went on after Ctrl+C";
    EXPECT_EQ(0, end.exitCode) << "the first Ctrl+C ends the watch, not the program";
    const auto rows = ParseCsv(ReadFile(out));
    EXPECT_EQ(2u, rows.size()) << "the header and the one row";
    std::remove(out.c_str());
}

// Counts are 64-bit in every build (long is 32 bits on Windows): --count 4294967297 is that
// many cycles, not one, so only Ctrl+C ends this watch; a count beyond the largest is a usage
// error. On the Windows build under Wine as on Linux.
TEST_F(Dialogue, CtrlCEndsAWatchWhoseCountIsBeyond32Bits) {
    const bool windows = WindowsExe() != nullptr;
    const Outcome tooMany =
        Execute(ProgramCommand(windows, {"-a", "1", "--watch", "0", "--count", "9223372036854775808"}));
    EXPECT_EQ(2, tooMany.exitCode);
    EXPECT_EQ(Cp866("trivelon: число циклов задаётся целым числом от 1 до 9223372036854775807: "
                    "9223372036854775808. Справка: trivelon --help\r\n"),
              tooMany.err);

    const std::string link = UniqueTempPath("port");
    const std::string out = UniqueTempPath("csv");
    BackgroundSimulator sim(link, Options({"--address", "1"}), OverTcp());
    ProcessSetup setup;
    setup.args = ProgramCommand(windows, {"-a", "1", "--watch", "0", "--count", "4294967297", "--csv", "-"});
    if (windows && !OverTcp())
        setup.environment = {"TRIVELON_COM1=" + link};  // wine-run maps COM1 to it
    else
        setup.args.insert(setup.args.end(), {"--port", sim.port});
    setup.stdoutFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int devNull = open("/dev/null", O_WRONLY);
    setup.stderrFd = devNull;
    Started run(StartProcess(setup));
    close(setup.stdoutFd);
    close(devNull);
    size_t at = 0;
    EXPECT_TRUE(WaitForRow(out, 2, AllRead, at)) << "a third cycle";
    pid_t program = run.pid;
    for (int i = 0; windows && i < 1000 && (program = WineProgram(run.pid, WindowsExe())) < 0; ++i) usleep(10000);
    ASSERT_GT(program, 0);
    kill(program, SIGINT);
    ProcessEnd end;
    ASSERT_TRUE(run.Wait(90, end));
    EXPECT_EQ(0, end.exitCode);
    EXPECT_GE(ParseCsv(ReadFile(out)).size(), 4u) << "the header and three rows at least";
    std::remove(out.c_str());
}
