// The watch's table on a real terminal emulator: tmux runs the program against the simulator
// at a fixed size, and what the pane shows is read back with capture-pane. And the terminals
// tmux cannot stand in for: a code page 866 terminal on a pseudo-terminal of the test's own.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/consumers.h"
#include "tests/cp866.h"
#include "tests/e2e_support.h"
#include "tests/process.h"
#include "tests/watch_support.h"

namespace {

using consumers::TmuxPath;
using e2e::UniqueTempPath;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Characters, not bytes: the width a line takes on the screen.
int Width(const std::string& utf8) {
    int n = 0;
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process is stopped (job control): its state in /proc.
bool IsStopped(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A tmux server of the test's own (its own socket, no configuration), one session of a fixed
// size running `command` through the shell; the server is ended with the test.
struct Tmux {
    std::string socket;
    bool started = false;

    Tmux(const std::string& command, int columns, int rows) {
        static int count = 0;
        socket = "trivelon-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
        // The command keeps its pane a while after the program ends (PaneCommand); when it ends,
        // the server ends with it, so a test killed midway leaves nothing running for long.
        started = Run({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), command})
                      .exitCode == 0;
        EXPECT_TRUE(started) << "tmux starts";
    }
    ~Tmux() {
        const std::string pid = Trimmed(Run({"display-message", "-p", "#{pid}"}).out);
        Run({"kill-server"});
        const pid_t server = std::atoi(pid.c_str());
        if (server > 0 && kill(server, 0) == 0) kill(server, SIGKILL);
    }
    ProcessRun Run(std::vector<std::string> args) const {
        ProcessSetup setup;
        setup.args = {TmuxPath(), "-L", socket, "-f", "/dev/null"};
        setup.args.insert(setup.args.end(), args.begin(), args.end());
        return RunProcess(setup, 20);
    }
    static std::string Trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    std::string Screen() const { return Run({"capture-pane", "-p"}).out; }
    std::string Flag(const char* format) const { return Trimmed(Run({"display-message", "-p", format}).out); }
    void Keys(const std::string& keys) const { Run({"send-keys", keys}); }
    // A command line typed into the shell and Enter.
    void Type(const std::string& line) const {
        Run({"send-keys", "-l", line});
        Run({"send-keys", "Enter"});
    }
    void Resize(int columns) const { Run({"resize-window", "-x", std::to_string(columns)}); }

    // Polls the screen until `ready` holds, 20 s at most; returns the screen it held for.
    template <typename Ready>
    bool WaitFor(Ready ready, std::string& screen) const {
        for (int i = 0; i < 400; ++i) {
            screen = Screen();
            if (ready(screen)) return true;
            usleep(50000);
        }
        return false;
    }
};

// The cycle number the status line shows; -1 when there is none.
long long CycleShown(const std::string& screen) {
    const std::string marker = "цикл ";
    const size_t at = screen.find(marker);
    if (at == std::string::npos) return -1;
    return std::atoll(screen.c_str() + at + marker.size());
}

// The line that begins with the address as the table writes it (right-aligned in 5), or -1.
int RowOf(const std::vector<std::string>& lines, int address) {
    char start[16];
    std::snprintf(start, sizeof start, "%5d  ", address);
    int found = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, std::strlen(start), start) != 0) continue;
        if (found >= 0) return -2;  // twice: the screen scrolled
        found = static_cast<int>(i);
    }
    return found;
}

// The program's command in the pane: the simulator with instruments at 3, 5 and 12 (pX/pH
// not ready at 5), the program's pid written to pidFile, its status shown when it ends, and
// the pane kept open a minute after it (each watch has a --count, so none runs on for long
// when the test is killed).
std::string PaneCommand(const std::string& locale, const std::string& programArgs, const std::string& pidFile) {
    return "LC_ALL=" + locale + " " + SIM_PATH +
           " --baud 0 --address 3 --address 5 --address 12 --emf 123.456 --px 7.31234 --temperature 25.04"
           " --error 5@10,30=4 -- sh -c 'echo $$ > " +
           pidFile + "; exec " + TRIVELON_PATH + " " + programArgs + "'; echo \"status $?\"; sleep 60";
}

pid_t ProgramPid(const std::string& pidFile) {
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// The rows every check reads: the values at the resolution a lab reads them, the error.
void ExpectRows(const std::vector<std::string>& lines, const std::string& what) {
    const int at3 = RowOf(lines, 3), at5 = RowOf(lines, 5), at12 = RowOf(lines, 12);
    ASSERT_GE(at3, 0) << what;
    ASSERT_GE(at5, 0) << what;
    ASSERT_GE(at12, 0) << what;
    EXPECT_EQ(at3 + 1, at5) << what << ": one row per instrument, in order";
    EXPECT_EQ(at5 + 1, at12) << what;
    for (const int at : {at3, at12}) {
        const std::string& row = lines[static_cast<size_t>(at)];
        EXPECT_TRUE(Contains(row, " 123.5 ")) << what << ": EMF to 0.1 mV: " << row;
        EXPECT_TRUE(Contains(row, " 7.312 ")) << what << ": pX/pH to 0.001: " << row;
        EXPECT_TRUE(Contains(row, " 25.0 ")) << what << ": temperature to 0.1 °C: " << row;
        EXPECT_FALSE(Contains(row, "123.456")) << what << ": not every digit the float has";
        EXPECT_FALSE(Contains(row, "Ошибка")) << what;
    }
    const std::string& failing = lines[static_cast<size_t>(at5)];
    EXPECT_TRUE(Contains(failing, " 123.5 ")) << what << ": its other values are there: " << failing;
    EXPECT_TRUE(Contains(failing, "Ошибка 4 - данные не готовы.")) << what << ": the last error, code and text: " << failing;
}

}  // namespace

TEST(Screen, AWatchOnATerminalIsATableRedrawnInPlaceAndLeftOnTheScreenAtAKey) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    const std::string pidFile = UniqueTempPath("pid");
    const std::string csv = UniqueTempPath("log") + ".csv";
    const Tmux tmux(PaneCommand("C.UTF-8", "-a 3,5,12 --watch 0.2 --count 1500 --csv " + csv, pidFile), 160, 30);
    ASSERT_TRUE(tmux.started);

    std::string first, later;
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return CycleShown(s) >= 3; }, first)) << first;
    EXPECT_EQ("1", tmux.Flag("#{alternate_on}")) << "drawn on the alternate screen";
    EXPECT_EQ("0", tmux.Flag("#{cursor_flag}")) << "the cursor hidden while it draws";
    const long long cycle = CycleShown(first);
    ASSERT_TRUE(tmux.WaitFor([&](const std::string& s) { return CycleShown(s) >= cycle + 3; }, later)) << later;

    const std::vector<std::string> before = SplitLines(first), after = SplitLines(later);
    ExpectRows(before, "a cycle");
    ExpectRows(after, "three cycles later");
    EXPECT_EQ(RowOf(before, 3), RowOf(after, 3)) << "each row stays on its screen line";
    EXPECT_EQ(RowOf(before, 12), RowOf(after, 12));
    const std::string& status = after[0];
    EXPECT_EQ(0u, status.find("порт ")) << status;
    for (const char* part : {"цикл ", "каждые 0.2 с", "CSV: записано ", ", не записано 0", "любая клавиша — выход"})
        EXPECT_TRUE(Contains(status, part)) << part << " in " << status;
    const std::string& failing = after[static_cast<size_t>(RowOf(after, 5))];
    EXPECT_TRUE(Contains(failing, "    -  ")) << "no good reading yet at 5: " << failing;

    tmux.Keys("q");
    std::string end;
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "status "); }, end)) << end;
    EXPECT_TRUE(Contains(end, "status 1")) << "a reading failed (at 5)";
    EXPECT_EQ("0", tmux.Flag("#{alternate_on}")) << "the terminal's own screen is back";
    EXPECT_EQ("1", tmux.Flag("#{cursor_flag}")) << "the cursor shown again";
    const std::vector<std::string> final = SplitLines(end);
    ExpectRows(final, "the last table, left on the screen");
    EXPECT_FALSE(Contains(end, "любая клавиша")) << "no key to press any more\n" << end;
    std::remove(pidFile.c_str());
    std::remove(csv.c_str());
}

TEST(Screen, CtrlCATermSignalOrAHangUpGivesTheTerminalBackWithTheLastTable) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    struct Case { const char* what; int signal; };  // 0: Ctrl+C typed into the pane
    for (const Case c : {Case{"Ctrl+C", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
        const std::string pidFile = UniqueTempPath("pid");
        const Tmux tmux(PaneCommand("C.UTF-8", "-a 3,5,12 --watch 5 --count 40", pidFile), 160, 30);
        ASSERT_TRUE(tmux.started);
        std::string screen;
        // Waiting between cycles, the count down shown.
        ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "следующий через "); }, screen))
            << c.what << "\n" << screen;
        const pid_t program = ProgramPid(pidFile);
        ASSERT_GT(program, 0);
        if (c.signal == 0)
            tmux.Keys("C-c");  // to the whole foreground group: the simulator too
        else
            kill(program, c.signal);
        for (int i = 0; i < 400 && kill(program, 0) == 0; ++i) usleep(50000);
        ASSERT_NE(0, kill(program, 0)) << c.what << ": the program ends";
        ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return RowOf(SplitLines(s), 12) >= 0; }, screen));
        EXPECT_EQ("0", tmux.Flag("#{alternate_on}")) << c.what;
        EXPECT_EQ("1", tmux.Flag("#{cursor_flag}")) << c.what;
        ExpectRows(SplitLines(screen), c.what);
        std::remove(pidFile.c_str());
    }
}

TEST(Screen, CtrlZGivesTheTerminalBackUntilTheWatchGoesOn) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    const std::string pidFile = UniqueTempPath("pid");
    const Tmux tmux(PaneCommand("C.UTF-8", "-a 3,5,12 --watch 0.2 --count 1500", pidFile), 160, 30);
    ASSERT_TRUE(tmux.started);
    std::string screen;
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return CycleShown(s) >= 2; }, screen)) << screen;
    const pid_t program = ProgramPid(pidFile);
    ASSERT_GT(program, 0);
    tmux.Keys("C-z");
    for (int i = 0; i < 400 && tmux.Flag("#{alternate_on}") != "0"; ++i) usleep(50000);
    EXPECT_EQ("0", tmux.Flag("#{alternate_on}")) << "stopped: the terminal's own screen";
    EXPECT_EQ("1", tmux.Flag("#{cursor_flag}")) << "and its cursor";
    kill(-getpgid(program), SIGCONT);  // what the shell's fg does
    for (int i = 0; i < 400 && tmux.Flag("#{alternate_on}") != "1"; ++i) usleep(50000);
    EXPECT_EQ("1", tmux.Flag("#{alternate_on}")) << "continued: the table again";
    const long long cycle = CycleShown(tmux.Screen());
    ASSERT_TRUE(tmux.WaitFor([&](const std::string& s) { return CycleShown(s) > cycle + 1; }, screen)) << screen;
    ExpectRows(SplitLines(screen), "continued");
    EXPECT_EQ("0", tmux.Flag("#{cursor_flag}"));
    tmux.Keys("q");
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "status "); }, screen)) << screen;
    EXPECT_EQ("0", tmux.Flag("#{alternate_on}"));
    std::remove(pidFile.c_str());
}

// Ctrl+Z in an interactive shell, then `fg` or `bg` as a user types them.
TEST(Screen, AfterCtrlZFgBringsTheTableAndItsKeysBackAndBgLeavesTheShellItsScreen) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    struct Case { const char* what; bool bgFirst; };
    for (const Case c : {Case{"fg", false}, Case{"bg, then fg", true}}) {
        const std::string pidFile = UniqueTempPath("pid");
        const std::string csv = UniqueTempPath("log") + ".csv";
        // The shell's own end bounds the test's: a hang-up to it and its jobs after 120 s.
        const Tmux tmux("PS1='$ ' LC_ALL=C.UTF-8 timeout --foreground -s HUP 120 bash --norc --noprofile -i", 160, 30);
        ASSERT_TRUE(tmux.started);
        std::string screen;
        ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "$"); }, screen)) << screen;
        tmux.Type(std::string(SIM_PATH) +
                  " --baud 0 --address 3 --address 5 --address 12 --emf 123.456 --px 7.31234 --temperature 25.04"
                  " --error 5@10,30=4 -- sh -c 'echo $$ > " + pidFile + "; exec " + TRIVELON_PATH +
                  " -a 3,5,12 --watch 0.2 --count 2000 --csv " + csv + "'");
        ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return CycleShown(s) >= 2; }, screen)) << c.what << screen;
        const pid_t program = ProgramPid(pidFile);
        ASSERT_GT(program, 0);
        tmux.Keys("C-z");
        // Not the shell's "Stopped": the simulator stops at once, and the shell may say so
        // before the program has given the screen back.
        for (int i = 0; i < 400 && !IsStopped(program); ++i) usleep(50000);
        ASSERT_TRUE(IsStopped(program)) << c.what;
        // Its last bytes written before it stopped still reach tmux through the pane's terminal.
        for (int i = 0; i < 400 && tmux.Flag("#{alternate_on}") != "0"; ++i) usleep(50000);
        EXPECT_EQ("0", tmux.Flag("#{alternate_on}")) << c.what;
        if (c.bgFirst) {
            tmux.Type("bg");
            // It goes on logging in the background: a few cycles' rows in the CSV.
            const auto rows = [&] { return SplitLines(ReadFile(csv)).size(); };
            const size_t before = rows();
            for (int i = 0; i < 400 && rows() < before + 9; ++i) usleep(50000);
            EXPECT_GE(rows(), before + 9) << "the watch goes on in the background";
            tmux.Type("echo ok-$((6*7))");
            ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "ok-42"); }, screen)) << screen;
            EXPECT_EQ("0", tmux.Flag("#{alternate_on}")) << "the shell keeps its own screen";
            EXPECT_EQ("1", tmux.Flag("#{cursor_flag}")) << "and its cursor";
            EXPECT_FALSE(Contains(screen, "цикл ")) << "nothing drawn over the shell\n" << screen;
        }
        tmux.Type("fg");
        for (int i = 0; i < 400 && tmux.Flag("#{alternate_on}") != "1"; ++i) usleep(50000);
        EXPECT_EQ("1", tmux.Flag("#{alternate_on}")) << c.what << ": the table again";
        const long long cycle = CycleShown(tmux.Screen());
        ASSERT_TRUE(tmux.WaitFor([&](const std::string& s) { return CycleShown(s) > cycle + 1; }, screen)) << screen;
        tmux.Keys("q");  // one key, no Enter: the keys are watched again
        for (int i = 0; i < 400 && kill(program, 0) == 0; ++i) usleep(50000);
        EXPECT_NE(0, kill(program, 0)) << c.what << ": a key ends the watch";
        ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return RowOf(SplitLines(s), 12) >= 0; }, screen));
        EXPECT_EQ("0", tmux.Flag("#{alternate_on}")) << c.what;
        EXPECT_EQ("1", tmux.Flag("#{cursor_flag}")) << c.what;
        std::remove(pidFile.c_str());
        std::remove(csv.c_str());
    }
}

// The line of a log's failure with its reason, as the log says it; empty when there is none.
std::string FailureSaid(const std::string& screen) {
    for (const std::string& line : SplitLines(screen)) {
        const std::string failed = "не удаётся записать строку в файл CSV /dev/full: ";
        const size_t at = line.find(failed);
        const size_t retry = line.find("; запись будет повторяться каждый цикл");
        if (at != std::string::npos && retry != std::string::npos && retry > at + failed.size()) return line;  // a reason between
    }
    return "";
}

TEST(Screen, ALogsFailureStaysInViewDuringTheWatchAndAfterIt) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    const std::string pidFile = UniqueTempPath("pid");
    const Tmux tmux(PaneCommand("C.UTF-8", "-a 3,5,12 --watch 0.2 --count 2000 --csv /dev/full", pidFile), 160, 30);
    ASSERT_TRUE(tmux.started);
    std::string screen;
    // Cycles after the failure was said: the table drawn whole again since, and it is still there.
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return CycleShown(s) >= 4; }, screen)) << screen;
    EXPECT_NE("", FailureSaid(screen)) << "why the log stopped, in view\n" << screen;
    ExpectRows(SplitLines(screen), "under it, the rows");
    tmux.Keys("q");
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "status "); }, screen)) << screen;
    EXPECT_EQ("0", tmux.Flag("#{alternate_on}"));
    EXPECT_NE("", FailureSaid(screen)) << "said again on the terminal's own screen\n" << screen;
    ExpectRows(SplitLines(screen), "the last table");
    std::remove(pidFile.c_str());
}

// The program is in a write that waits (a terminal paused by Ctrl+S): the system call it is in.
bool InWrite(pid_t pid) {
    const std::string call = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    return call.compare(0, std::to_string(SYS_write).size() + 1, std::to_string(SYS_write) + " ") == 0;
}

TEST(Screen, ASecondSignalEndsTheWatchOnATerminalPausedByCtrlS) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    const std::string pidFile = UniqueTempPath("pid");
    const Tmux tmux(PaneCommand("C.UTF-8", "-a 3,5,12 --watch 0 --count 100000", pidFile), 160, 30);
    ASSERT_TRUE(tmux.started);
    std::string screen;
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return CycleShown(s) >= 2; }, screen)) << screen;
    const pid_t program = ProgramPid(pidFile);
    ASSERT_GT(program, 0);
    tmux.Keys("C-s");  // the terminal's output paused: the draws fill its buffer, then wait
    bool held = false;
    for (int i = 0; i < 400 && !(held = InWrite(program)); ++i) usleep(50000);
    ASSERT_TRUE(held) << "the program waits in a write";
    kill(program, SIGTERM);  // the first ends the watch after the row in progress: never, here
    usleep(100000);
    kill(program, SIGTERM);  // the second at once, restore bytes or not
    for (int i = 0; i < 400 && kill(program, 0) == 0; ++i) usleep(50000);
    EXPECT_NE(0, kill(program, 0)) << "a second signal ends the program on a paused terminal";
    tmux.Keys("C-q");
    std::remove(pidFile.c_str());
}

TEST(Screen, ANarrowerTerminalGetsRowsCutToItsWidth) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    const std::string pidFile = UniqueTempPath("pid");
    const Tmux tmux(PaneCommand("C.UTF-8", "-a 3,5,12 --watch 30 --count 5", pidFile), 160, 30);
    ASSERT_TRUE(tmux.started);
    std::string screen;
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "следующий через "); }, screen)) << screen;
    // Redrawn at once on SIGWINCH, not at the next cycle 30 s away.
    tmux.Resize(60);
    const auto cut = [](const std::string& s) {
        const std::vector<std::string> lines = SplitLines(s);
        return !lines.empty() && RowOf(lines, 3) >= 0 && Width(lines[static_cast<size_t>(RowOf(lines, 3))]) == 60;
    };
    ASSERT_TRUE(tmux.WaitFor(cut, screen)) << screen;
    const std::vector<std::string> lines = SplitLines(screen);
    for (const std::string& line : lines) EXPECT_LE(Width(line), 60) << line;
    const int at3 = RowOf(lines, 3);
    ASSERT_GE(at3, 0) << screen;
    EXPECT_EQ(at3 + 1, RowOf(lines, 5)) << "no row wrapped onto the next line\n" << screen;
    EXPECT_EQ(at3 + 2, RowOf(lines, 12)) << screen;
    EXPECT_EQ(0u, lines[0].find("порт ")) << screen;
    EXPECT_TRUE(Contains(lines[static_cast<size_t>(at3)], " 123.5 ")) << screen;
    tmux.Keys("q");
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "status "); }, screen)) << screen;
    std::remove(pidFile.c_str());
}

TEST(Screen, AResizeDuringALongCycleIsDrawnBeforeTheCycleEnds) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    const std::string pidFile = UniqueTempPath("pid");
    // Each reply 300 ms late: a cycle of three instruments takes nearly 3 s.
    std::string command = PaneCommand("C.UTF-8", "-a 3,5,12 --watch 30 --count 3 --timeout 2000", pidFile);
    command.replace(command.find(" --baud 0"), 9, " --baud 0 --delay 300");
    const Tmux tmux(command, 60, 30);
    ASSERT_TRUE(tmux.started);
    std::string screen;
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "идёт опрос") && Contains(s, " 123.5 "); },
                             screen)) << screen;
    tmux.Resize(160);
    const auto wide = [](const std::string& s) {
        for (const std::string& line : SplitLines(s))
            if (Width(line) > 60) return true;
        return false;
    };
    ASSERT_TRUE(tmux.WaitFor(wide, screen)) << screen;
    EXPECT_TRUE(Contains(SplitLines(screen)[0], "цикл 1 ")) << "the first cycle still read\n" << screen;
    EXPECT_TRUE(Contains(SplitLines(screen)[0], "идёт опрос")) << screen;
    tmux.Keys("q");
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "status "); }, screen)) << screen;
    std::remove(pidFile.c_str());
}

TEST(Screen, FewerLinesThanInstrumentsShowThemAPageACycle) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    const std::string pidFile = UniqueTempPath("pid");
    // Three instruments, two lines for them: 3 and 5, then 12, then 3 and 5 again.
    const Tmux tmux(PaneCommand("C.UTF-8", "-a 3,5,12 --watch 0.2 --count 1500", pidFile), 160, 4);
    ASSERT_TRUE(tmux.started);
    std::string screen;
    for (const int address : {12, 3, 12}) {
        ASSERT_TRUE(tmux.WaitFor([&](const std::string& s) { return RowOf(SplitLines(s), address) >= 0; }, screen))
            << address << "\n" << screen;
        const std::vector<std::string> lines = SplitLines(screen);
        EXPECT_LE(lines.size(), 4u) << screen;
        EXPECT_EQ(0u, lines[0].find("порт ")) << "the status line stays at the top: the screen never scrolls\n" << screen;
        EXPECT_TRUE(Contains(lines[0], " из 3")) << "it says which are shown\n" << screen;
    }
    tmux.Keys("q");
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "status "); }, screen)) << screen;
    std::remove(pidFile.c_str());
}

TEST(Screen, LinesVerboseOrALogOnTheTerminalKeepTheLines) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    struct Case { const char* what; const char* args; const char* shows; };
    for (const Case c : {Case{"--lines", "-a 3,5,12 --watch 0.2 --count 3 --lines", "  адрес 12  ЭДС 123.456"},
                         Case{"--verbose", "-a 3 --watch 0.2 --count 3 --verbose", "Данные (float): 123.456"},
                         // The log's lines on the same terminal would be lost with the alternate screen.
                         Case{"--csv - to the terminal", "-a 3,5,12 --watch 0.2 --count 3 --csv -", ",12,123.456,0,"},
                         Case{"--jsonl - to the terminal", "-a 3,5,12 --watch 0.2 --count 3 --jsonl -", "\"address\":12"}}) {
        const std::string pidFile = UniqueTempPath("pid");
        const Tmux tmux(PaneCommand("C.UTF-8", c.args, pidFile), 160, 30);
        ASSERT_TRUE(tmux.started);
        std::string screen;
        ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "status "); }, screen)) << screen;
        EXPECT_TRUE(Contains(screen, c.shows)) << c.what << "\n" << screen;
        EXPECT_FALSE(Contains(screen, "любая клавиша — выход")) << c.what << ": no table\n" << screen;
        EXPECT_EQ("0", tmux.Flag("#{alternate_on}")) << c.what;
        std::remove(pidFile.c_str());
    }
}

TEST(Screen, AnAsciiTerminalShowsAUsableTable) {
    SKIP_WITHOUT(TmuxPath(), "tmux");
    // No character set named: Russian letters are '?' one for one, the trend ASCII, the
    // columns as wide as on any terminal.
    const std::string pidFile = UniqueTempPath("pid");
    const Tmux tmux(PaneCommand("C", "-a 3,5,12 --watch 0.2 --count 1500", pidFile), 160, 30);
    ASSERT_TRUE(tmux.started);
    std::string screen;
    const auto drawn = [](const std::string& s) { return RowOf(SplitLines(s), 5) >= 0 && Contains(s, "?????? 4 - "); };
    ASSERT_TRUE(tmux.WaitFor(drawn, screen)) << screen;
    const std::vector<std::string> lines = SplitLines(screen);
    for (const std::string& line : lines)
        for (const char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << "ASCII only: " << line;
    const int at3 = RowOf(lines, 3);
    ASSERT_GE(at3, 0) << screen;
    EXPECT_EQ(at3 + 1, RowOf(lines, 5));
    EXPECT_TRUE(Contains(lines[static_cast<size_t>(at3)], " 7.312 ")) << screen;
    EXPECT_TRUE(Contains(lines[static_cast<size_t>(at3 + 1)], "?????? 4 - ")) << "the error's code: " << screen;
    tmux.Keys("q");
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Contains(s, "status "); }, screen)) << screen;
    std::remove(pidFile.c_str());
}

// A code page 866 terminal, which tmux does not emulate: the program in the foreground of a
// pseudo-terminal of the test's own, and the bytes it receives.
TEST(Screen, ACodePage866TerminalIsDrawnInItsOwnBytes) {
    const std::string link = UniqueTempPath("port");
    e2e::BackgroundSimulator sim(link, {"--address", "3", "--emf", "123.456", "--px", "7.31234"});
    e2e::Pty terminal;
    ProcessSetup setup;
    setup.args = {TRIVELON_PATH, "--port", link, "-a", "3", "--watch", "0.05", "--count", "3"};
    setup.environment = {"LC_ALL=ru_RU.CP866", "TERM=xterm"};
    setup.stdinFd = terminal.slave;
    setup.stdoutFd = terminal.slave;
    setup.controllingTerminal = terminal.slave;
    const pid_t program = StartProcess(setup);
    std::string out;
    char buffer[4096];
    ProcessEnd end;
    // Until the terminal is given back, and what follows it: the last table.
    int quiet = 0;
    for (int i = 0; i < 2000 && quiet < 30; ++i) {
        pollfd p{terminal.master, POLLIN, 0};
        ssize_t n = 0;
        if (poll(&p, 1, 10) > 0 && (n = read(terminal.master, buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        quiet = Contains(out, "\x1b[?1049l") && n <= 0 ? quiet + 1 : 0;
    }
    ASSERT_TRUE(WaitProcess(program, 10, end));
    EXPECT_EQ(0, end.exitCode);
    EXPECT_TRUE(Contains(out, "\x1b[?1049h")) << "drawn on the alternate screen";
    EXPECT_TRUE(Contains(out, Cp866("ЭДС, мВ"))) << "the headings in code page 866";
    EXPECT_TRUE(Contains(out, Cp866("любая клавиша - выход"))) << "the dash the code page lacks as '-'";
    EXPECT_FALSE(Contains(out, "\xE2\x96")) << "no UTF-8 blocks: the trend in ASCII";
    const size_t back = out.find("\x1b[?1049l");
    ASSERT_NE(std::string::npos, back) << "the terminal's own screen given back";
    EXPECT_TRUE(Contains(out.substr(back), "    3  ")) << "the last table after it";
    EXPECT_TRUE(Contains(out.substr(back), " 123.5 ")) << out.substr(back);
    EXPECT_TRUE(Contains(out.substr(back), " 7.312 ")) << out.substr(back);
    EXPECT_FALSE(Contains(out.substr(back), Cp866("любая клавиша"))) << "the watch has ended: " << out.substr(back);
}
