// The whole program against the simulator: its complete standard output, byte for byte,
// and the requests the simulated instruments received.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cp866.h"
#include "tests/pty_instrument.h"

extern char** environ;

namespace {

struct Outcome {
    std::string out;
    int exitCode = -1;
    double seconds = 0;
    std::vector<std::string> requests;  // as the simulator logged them: "00 01 04 00 10 00 00 15"
};

// Runs argv with standard input from /dev/null and standard output captured.
Outcome Execute(const std::vector<std::string>& args, const std::string& logPath = "") {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(0, pipe(out));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    EXPECT_EQ(0, posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ));
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    Outcome run;
    const auto limit = start + std::chrono::seconds(110);
    char buffer[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 1000) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the program did not end";
                kill(pid, SIGKILL);
                break;
            }
            continue;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.out.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!logPath.empty()) {
        std::ifstream log(logPath);
        for (std::string line; std::getline(log, line);)
            if (line.rfind("request ", 0) == 0) run.requests.push_back(line.substr(8));
    }
    return run;
}

// The Windows build under test, run through Wine, when TRIVELON_WINE_EXE names it.
const char* WindowsExe() {
    const char* exe = std::getenv("TRIVELON_WINE_EXE");
    return exe != nullptr && exe[0] != '\0' ? exe : nullptr;
}

std::vector<std::string> ProgramCommand(bool windows) {
    if (windows) return {WINE_RUN_PATH, WindowsExe()};
    return {TRIVELON_PATH};
}

Outcome WithSimulator(const std::vector<std::string>& simOptions, bool windows) {
    const std::string log = testing::TempDir() + "trivelon-sim-" + std::to_string(getpid()) + ".log";
    std::vector<std::string> args{SIM_PATH, "--log", log};
    args.insert(args.end(), simOptions.begin(), simOptions.end());
    args.push_back("--");
    for (const std::string& part : ProgramCommand(windows)) args.push_back(part);
    Outcome run = Execute(args, log);
    std::remove(log.c_str());
    return run;
}

// The program run against the simulator with the given options. The Windows build must
// write exactly what the Linux build writes.
Outcome WithSimulator(const std::vector<std::string>& simOptions) {
    if (WindowsExe() == nullptr) return WithSimulator(simOptions, false);
    const Outcome native = WithSimulator(simOptions, false);
    Outcome windows = WithSimulator(simOptions, true);
    EXPECT_EQ(native.out, windows.out) << "the Windows build's output differs from the Linux build's";
    EXPECT_EQ(native.requests, windows.requests) << "the Windows build sent other requests";
    return windows;
}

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

// ---- the expected stream, from the program's texts and rules --------------------------

std::string Hex(const Bytes& frame, const char* separator) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < frame.size(); ++i) {
        if (i > 0) text += separator;
        std::snprintf(two, sizeof two, "%02X", frame[i]);
        text += two;
    }
    return text;
}

Bytes Request(int address, int z, int r) {
    return WithChecksum({0x00, static_cast<unsigned char>(address), 0x04, 0x00, 0x10, static_cast<unsigned char>(z),
                         static_cast<unsigned char>(r)});
}

Bytes Reply(int address, int operation, int z, int r, const Bytes& data) {
    Bytes frame{0x00, static_cast<unsigned char>(address), static_cast<unsigned char>(data.size() + 4), 0x00,
                static_cast<unsigned char>(operation), static_cast<unsigned char>(z), static_cast<unsigned char>(r)};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithChecksum(frame);
}

std::string Frames(const Bytes& request, const Bytes& reply) {
    return "> " + Hex(request, ",") + "\r\n< " + Hex(reply, ",") + "\r\n";
}

const std::string kSearch = Cp866("Поиск прибора в последовательном порту ") + "1: \r\n";
const std::string kNotFound = Cp866("прибор не обнаружен \r\n");
const std::string kPrompt = Cp866("Нажмите любую клавишу для выхода из программы ");
const std::string kNameCaption = Cp866("Наименование прибора (Z=0, R=0):\r\n");
const std::string kEmfCaption = Cp866("ЭДС первого канала (Z=10h, R=10h):\r\n");
const std::string kPxCaption = Cp866("pX/pH первого канала (Z=10h, R=30h):\r\n");
const std::string kTemperatureCaption = Cp866("Температура (Z=0A0h, R=20h):\r\n");

std::string Found(int address) {
    return Cp866("\r\nОбнаружен прибор номер ") + std::to_string(address) + " \r\n\n";
}
std::string TextData(const std::string& text) { return Cp866("Данные (строка ASCII): ") + text + "\n\r\n"; }
std::string FloatData(const std::string& value) { return Cp866("Данные (float): ") + value + "\n\r\n"; }
std::string ErrorLine(int code, const std::string& utf8Message) {
    return Cp866("Ошибка ") + std::to_string(code) + Cp866(utf8Message) + "\r\n";
}

// The simulator's instrument in these tests: name "pH-150", EMF 25, pX/pH 7.3, temperature 0.05.
const std::vector<std::string> kInstrument{"--name", "pH-150", "--emf-bits", "41C80000",
                                           "--px-bits", "40E9999A", "--temperature-bits", "3D4CCCCD"};
const Bytes kName{'p', 'H', '-', '1', '5', '0'};
const Bytes kEmf{0x00, 0x00, 0xC8, 0x41, 0x00};
const Bytes kPx{0x9A, 0x99, 0xE9, 0x40, 0x00};
const Bytes kTemperature{0xCD, 0xCC, 0x4C, 0x3D, 0x00};

std::vector<std::string> Options(std::vector<std::string> extra) {
    std::vector<std::string> all = kInstrument;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// Everything after the search for an instrument at `address` that answers every row.
std::string Rows(int address) {
    return kNameCaption + Frames(Request(address, 0, 0), Reply(address, 0x10, 0, 0, kName)) + TextData("pH-150") +
           kEmfCaption + Frames(Request(address, 0x10, 0x10), Reply(address, 0x10, 0x10, 0x10, kEmf)) +
           FloatData("25.") + kPxCaption +
           Frames(Request(address, 0x10, 0x30), Reply(address, 0x10, 0x10, 0x30, kPx)) + FloatData("7.3000002") +
           kTemperatureCaption +
           Frames(Request(address, 0xA0, 0x20), Reply(address, 0x10, 0xA0, 0x20, kTemperature)) +
           FloatData("5.0000001e-002");
}

std::vector<std::string> Logged(const std::vector<Bytes>& frames) {
    std::vector<std::string> lines;
    for (const Bytes& f : frames) lines.push_back(Hex(f, " "));
    return lines;
}

std::vector<Bytes> SearchRequests(int upTo) {
    std::vector<Bytes> frames;
    for (int a = 0; a <= upTo; ++a) frames.push_back(Request(a, 0, 0));
    return frames;
}

std::vector<Bytes> RowRequests(int address) {
    return {Request(address, 0x10, 0x10), Request(address, 0x10, 0x30), Request(address, 0xA0, 0x20)};
}

std::vector<Bytes> Join(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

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
