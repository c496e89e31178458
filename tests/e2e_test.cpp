// The whole program against the simulator: its complete standard output, byte for byte,
// and the requests the simulated instruments received.
#include <termios.h>

#include "tests/e2e_support.h"

namespace {

using namespace e2e;

// Dialogue scenarios run on the Linux build, and on the Windows build when one is given.
class Dialogue : public testing::Test {
protected:
    void SetUp() override {
        if (WindowsExe() != nullptr && Execute({WINE_RUN_PATH, "--check"}).exitCode != 0)
            GTEST_SKIP() << "Wine cannot run here inside a private mount namespace (needs root and Wine); "
                            "the Windows build is not run unprotected";
    }
};

// Scenarios that only the Linux build runs.
#define SKIP_FOR_WINDOWS_BUILD() \
    if (WindowsExe() != nullptr) GTEST_SKIP() << "runs on the Linux build only"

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

// Runs the program (with no port, so it reaches the prompt at once) with a pseudo-terminal
// as standard input, waits for the prompt, then calls act(pid, master).
template <typename Act>
void AtThePromptOnATerminal(Act act, int& exitStatus, termios& before, termios& after) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    tcgetattr(slave, &before);
    int out[2];
    ASSERT_EQ(0, pipe(out));
    setenv("TRIVELON_COM1", "/nonexistent/trivelon-com1", 1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execl(TRIVELON_PATH, TRIVELON_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[1024];
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find(kPrompt) == std::string::npos && std::chrono::steady_clock::now() < limit) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_NE(std::string::npos, text.find(kPrompt));
    usleep(100 * 1000);  // let it settle into the key read
    act(pid, master);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50 * 1000);
    if (waitpid(pid, &status, WNOHANG) == 0 && kill(pid, 0) == 0) {
        ADD_FAILURE() << "still waiting for a key";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    exitStatus = status;
    tcgetattr(slave, &after);
    close(out[0]);
    close(slave);
    close(master);
}

}  // namespace

TEST(KeyPrompt, AnyKeyIncludingCtrlCEndsTheProgramAndRestoresTheTerminal) {
    SKIP_FOR_WINDOWS_BUILD();
    for (const char key : {'x', '\x03', '\r'}) {
        int status = -1;
        termios before{}, after{};
        AtThePromptOnATerminal(
            [key](pid_t, int master) { ASSERT_EQ(1, write(master, &key, 1)); }, status, before, after);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "key " << int{key} << " status " << status;
        EXPECT_EQ(before.c_lflag, after.c_lflag) << "key " << int{key};
        EXPECT_EQ(before.c_iflag, after.c_iflag) << "key " << int{key};
    }
}

TEST(KeyPrompt, TerminalIsRestoredWhenASignalEndsTheWait) {
    SKIP_FOR_WINDOWS_BUILD();
    int status = -1;
    termios before{}, after{};
    AtThePromptOnATerminal([](pid_t pid, int) { kill(pid, SIGTERM); }, status, before, after);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_NE(0u, after.c_lflag & ECHO);
}
