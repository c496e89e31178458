// The whole program against the simulator: its complete standard output, byte for byte,
// and the requests the simulated instruments received.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include "tests/e2e_support.h"

namespace {

using namespace e2e;

}  // namespace


TEST_F(Dialogue, InstrumentAtAddress0IsFoundAtOnce) {
    const Outcome run = WithSimulator(Options({"--address", "0"}));
    EXPECT_EQ(kSearch + Found(0) + Rows(0) + kPrompt, run.out);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(Logged(Join(SearchRequests(0), RowRequests(0))), run.requests)
        << "the name row reports the search's exchange and asks nothing itself";
}

TEST_F(Dialogue, InstrumentAtAddress5AfterFiveDots) {
    const Outcome run = WithSimulator(Options({"--address", "5"}));
    EXPECT_EQ(kSearch + "....." + Found(5) + Rows(5) + kPrompt, run.out);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(Logged(Join(SearchRequests(5), RowRequests(5))), run.requests);
}

TEST_F(Dialogue, InstrumentAnsweringTheNameWithAnErrorIsPassedOver) {
    const Outcome run = WithSimulator(Options({"--address", "2", "--address", "3", "--error", "2@0,0=4"}));
    EXPECT_EQ(kSearch + "..." + Found(3) + Rows(3) + kPrompt, run.out);
    EXPECT_EQ(0, run.exitCode);
}

TEST_F(Dialogue, FailingRowsDoNotStopTheRowsAfterThem) {
    // EMF comes back with a wrong checksum, pX/pH as "not ready"; the temperature still follows.
    const Outcome run = WithSimulator(Options({"--address", "1", "--fault-param", "10,10", "--corrupt", "checksum",
                                           "--error", "10,30=4"}));
    const std::string expected =
        kSearch + "." + Found(1) + kNameCaption + Frames(Request(1, 0, 0), Reply(1, 0x10, 0, 0, kName)) +
        TextData("pH-150") + kEmfCaption + ErrorLine(257, " - ошибка пакета\u00A0") + kPxCaption +
        Frames(Request(1, 0x10, 0x30), Reply(1, 0x40, 0x10, 0x30, {0x04})) +
        ErrorLine(4, " - данные не готовы.  Например, при запросе pX/pH прибор не градуирован.") +
        kTemperatureCaption + Frames(Request(1, 0xA0, 0x20), Reply(1, 0x10, 0xA0, 0x20, kTemperature)) +
        FloatData("5.0000001e-002") + kPrompt;
    EXPECT_EQ(expected, run.out);
    EXPECT_EQ(0, run.exitCode);
}

TEST_F(Dialogue, NoPortGives256DotsAtOnce) {
    setenv("TRIVELON_COM1", "/nonexistent/trivelon-com1", 1);
    const Outcome run = Execute(ProgramCommand(WindowsExe() != nullptr));
    EXPECT_EQ(kSearch + std::string(256, '.') + kNotFound + kPrompt, run.out);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_LT(run.seconds, 20.0);
}

TEST_F(Dialogue, SilentLineIsSearchedToTheEnd) {
    const Outcome run = WithSimulator({"--no-instrument"});
    EXPECT_EQ(kSearch + std::string(256, '.') + kNotFound + kPrompt, run.out);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(Logged(SearchRequests(255)), run.requests);
    EXPECT_GE(run.seconds, 256 * 0.2 * 0.95) << "each silent address waits out the read time-out";
}

namespace {

using namespace e2e;

struct PromptRun {
    ProcessEnd end;
    termios before{};
    termios after{};
    std::string leftover;  // bytes still waiting on the terminal once the program has gone
};

// Runs the program (with no port, so it reaches the prompt at once) with a pseudo-terminal
// as standard input, waits until it has put the terminal into raw mode for the key, then
// calls act(pid, master).
template <typename Act>
PromptRun AtThePromptOnATerminal(Act act, std::vector<int> ignoredSignals = {}) {
    PromptRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    tcgetattr(slave, &run.before);
    int out[2];
    EXPECT_EQ(0, pipe(out));
    ProcessSetup setup;
    setup.args = {TRIVELON_PATH};
    setup.environment = {"TRIVELON_COM1=/nonexistent/trivelon-com1"};
    setup.stdinFd = slave;
    setup.stdoutFd = out[1];
    setup.ignoredSignals = std::move(ignoredSignals);
    const pid_t pid = StartProcess(setup);
    close(out[1]);

    std::string text;
    char buffer[1024];
    for (int i = 0; i < 2000 && text.find(kPrompt) == std::string::npos; ++i) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_NE(std::string::npos, text.find(kPrompt));
    termios now{};
    for (int i = 0; i < 2000 && tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) != 0; ++i) usleep(1000);
    EXPECT_EQ(0u, now.c_lflag & ICANON) << "the key read puts the terminal into raw mode";

    act(pid, master);
    if (!WaitProcess(pid, 10, run.end)) ADD_FAILURE() << "still waiting for a key";
    tcgetattr(slave, &run.after);
    // What a shell would read next: switch to raw mode (which keeps pending input) and look.
    termios raw = run.after;
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    for (ssize_t n; (n = read(slave, buffer, sizeof buffer)) > 0;) run.leftover.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    close(slave);
    close(master);
    return run;
}

bool ExitedWithZero(const ProcessEnd& end) { return WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0; }

}  // namespace

TEST(KeyPrompt, AnyKeyIncludingCtrlCEndsTheProgramAndRestoresTheTerminal) {
    SKIP_FOR_WINDOWS_BUILD();
    struct Case { const char* what; std::string bytes; };
    const Case cases[] = {
        {"a letter", "x"},
        {"Ctrl+C", "\x03"},
        {"Enter", "\r"},
        // Keys that arrive as several bytes leave nothing behind for the shell.
        {"a Cyrillic letter in UTF-8", "\xD0\xB9"},  // й
        {"an arrow key", "\x1B[A"},
    };
    for (const Case& c : cases) {
        const PromptRun run = AtThePromptOnATerminal([&c](pid_t, int master) {
            ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), write(master, c.bytes.data(), c.bytes.size()));
        });
        EXPECT_TRUE(ExitedWithZero(run.end)) << c.what << ": status " << run.end.status;
        EXPECT_EQ(run.before.c_lflag, run.after.c_lflag) << c.what;
        EXPECT_EQ(run.before.c_iflag, run.after.c_iflag) << c.what;
        EXPECT_EQ("", run.leftover) << c.what << ": bytes left for the shell";
    }
}

TEST(KeyPrompt, TerminalIsRestoredWhenASignalEndsTheWait) {
    SKIP_FOR_WINDOWS_BUILD();
    const PromptRun run = AtThePromptOnATerminal([](pid_t pid, int) { kill(pid, SIGTERM); });
    EXPECT_TRUE(WIFSIGNALED(run.end.status) && WTERMSIG(run.end.status) == SIGTERM) << run.end.status;
    EXPECT_EQ(run.before.c_lflag, run.after.c_lflag);
    EXPECT_NE(0u, run.after.c_lflag & ECHO);
}

TEST(KeyPrompt, SignalsTheCallerIgnoresStayIgnored) {
    SKIP_FOR_WINDOWS_BUILD();
    // Started as nohup starts a program: a hang-up at the prompt must not end it, and the
    // exit code stays 0 once a key comes.
    const PromptRun run = AtThePromptOnATerminal(
        [](pid_t pid, int master) {
            kill(pid, SIGHUP);
            ASSERT_EQ(1, write(master, "x", 1));
        },
        {SIGHUP});
    EXPECT_TRUE(ExitedWithZero(run.end)) << "status " << run.end.status;
    EXPECT_EQ(run.before.c_lflag, run.after.c_lflag);
}
