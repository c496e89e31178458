// The program as a command-line tool: the port the user names, the exit statuses, help,
// version and usage errors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tests/e2e_support.h"

namespace {

using namespace e2e;

// The usage error line on standard error, from its parts.
std::string UsageLine(const std::string& utf8Problem) {
    return Cp866("trivelon: " + utf8Problem + ". Справка: trivelon --help\r\n");
}

}  // namespace

// With options there is no key prompt; the rest is the dialogue's output, byte for byte.
TEST_F(Dialogue, PortGivenAsComNameIsTheDialogueWithoutThePrompt) {
    Launch launch;
    launch.programArgs = {"--port", "COM1"};
    const Outcome run = WithSimulator(Options({"--address", "1"}), launch);
    EXPECT_EQ(kSearch + "." + Found(1) + Rows(1), run.out);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(Logged(Join(SearchRequests(1), RowRequests(1))), run.requests);
}

TEST_F(Dialogue, SomethingThatFailedIsExitStatus1) {
    Launch launch;
    launch.programArgs = {"--port", "1"};
    // A row that fails: pX/pH not ready.
    const Outcome row = WithSimulator(Options({"--address", "1", "--error", "10,30=4"}), launch);
    EXPECT_EQ(1, row.exitCode);
    EXPECT_EQ(std::string::npos, row.out.find(kPrompt));
    // No instrument: the port does not exist, so every address fails at once.
    setenv("TRIVELON_COM1", "/nonexistent/trivelon-com1", 1);
    const Outcome none = Execute(ProgramCommand(WindowsExe() != nullptr, {"--port", "1"}));
    EXPECT_EQ(kSearch + std::string(256, '.') + kNotFound, none.out);
    EXPECT_EQ(1, none.exitCode);
}

TEST(CommandLine, PortGivenAsAPathIsUsedAndShownAsGiven) {
    Launch launch;
    launch.portByPath = true;
    const Outcome run = WithSimulator(Options({"--address", "2"}), false, launch);
    const std::string path = run.out.substr(kSearchPrefix.size(), run.out.find(": \r\n") - kSearchPrefix.size());
    const std::string expected = OverTcp() ? "tcp://127.0.0.1:" : testing::TempDir();
    EXPECT_EQ(0u, path.find(expected)) << "the search line names the port as given: " << run.out;
    EXPECT_EQ(kSearchPrefix + path + ": \r\n" + ".." + Found(2) + Rows(2), run.out);
    EXPECT_EQ(0, run.exitCode);
}

TEST(CommandLine, UsageErrorsAreOneLineOnStandardErrorAndTouchNoPort) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;  // UTF-8
    };
    const Case cases[] = {
        {{"--port", "0"}, "номер порта должен быть от 1 до 256: 0"},
        {{"--port", "257"}, "номер порта должен быть от 1 до 256: 257"},
        {{"--port", "COMx"}, "порт задаётся номером, COMN или путём к устройству: COMx"},
        {{"--port", "tcp://device-server"}, "адрес порта задаётся как tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ: tcp://device-server"},
        {{"--port", "tcp://[::1]:70000"}, "адрес порта задаётся как tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ: tcp://[::1]:70000"},
        {{"--port", ""}, "пустое имя порта"},
        {{"--port"}, "не указано значение параметра: --port"},
        {{"--port", "1", "-p", "2"}, "параметр указан дважды: -p"},
        {{"--bogus"}, "неизвестный параметр: --bogus"},
        {{"report"}, "лишний аргумент: report"},
        {{"--version=2"}, "параметр не принимает значения: --version=2"},
        {{"--list-ports", "-p", "1"}, "параметры не сочетаются: --list-ports, --port"},
        {{"--address", "256"},
         "адрес прибора задаётся числом от 0 до 255, списком и диапазонами (3,5,12 или 10-14) или словом all: 256"},
        {{"--read", "1A0,20"}, "параметр задаётся как Z,R: два шестнадцатеричных байта, например A0,20: 1A0,20"},
        {{"--watch", "soon"}, "интервал задаётся в секундах, от 0 до 86400, например 10 или 0.5: soon"},
        {{"--count", "3"}, "число циклов задаётся только вместе с --watch: --count"},
        {{"-a", "1", "--lines"}, "построчный вывод задаётся только вместе с --watch: --lines"},
        {{"-a", "1", "--verbose"}, "подробный вывод задаётся только вместе с --watch, --scan или --address all: --verbose"},
        {{"--scan", "-a", "1"}, "параметры не сочетаются: --scan, --address"},
        {{"--plot", "night.csv", "--port", "1"}, "параметры не сочетаются: --plot, --port"},
        {{"-a", "1", "--csv", "/nonexistent/trivelon-dir/log.csv"},
         std::string("не удаётся открыть файл CSV для записи: /nonexistent/trivelon-dir/log.csv (") +
             std::strerror(ENOENT) + ")"},
        // What the user typed is shown, but never as control sequences for the terminal.
        {{"--\x1b]0;title\x07"}, "неизвестный параметр: --?]0;title?"},
    };
    for (const Case& c : cases) {
        Launch launch;
        launch.programArgs = c.args;
        const Outcome run = WithSimulator(Options({"--address", "0"}), false, launch);
        EXPECT_EQ(2, run.exitCode) << c.problem;
        EXPECT_EQ(UsageLine(c.problem), run.err);
        EXPECT_EQ("", run.out) << c.problem;
        EXPECT_TRUE(run.requests.empty()) << c.problem << ": nothing is sent";
    }
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
    for (const char* help : {"--help", "-h"}) {
        const Outcome run = Execute(ProgramCommand(false, {help}));
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ(0u, run.out.find(Cp866("Использование: trivelon [параметры]\r\n"))) << help;
        for (const char* part : {"--port", "--address", "--scan", "--read", "--watch", "--count", "--csv", "--jsonl",
                                 "--influx", "--verbose", "--lines",
                                 "--list-ports", "--plot", "--help", "--version", "TRIVELON_COMN", "COMN", "tcp://",
                                 "/dev/ttyUSB0", "Код завершения: 0", "1 - что-то не удалось", "2 - ошибка в параметрах"})
            EXPECT_NE(std::string::npos, run.out.find(Cp866(part))) << help << " tells of " << part;
        EXPECT_EQ("", run.err);
    }
    for (const char* version : {"--version", "-V"}) {
        const Outcome run = Execute(ProgramCommand(false, {version}));
        EXPECT_EQ(0, run.exitCode);
        // The project's version, and the commit when built from a git checkout.
        const std::string head = std::string("trivelon ") + TRIVELON_VERSION;
        EXPECT_EQ(0u, run.out.find(head)) << run.out;
        const std::string rest = run.out.substr(std::min(head.size(), run.out.size()));
        EXPECT_TRUE(rest == "\r\n" || (rest.rfind(" (commit ", 0) == 0 && rest.size() > 12 &&
                                          rest.compare(rest.size() - 3, 3, ")\r\n") == 0))
            << version << ": " << run.out;
    }
}

TEST_F(Dialogue, ListingPortsEndsWell) {
    // The Linux listing is tested against a fixture tree (app_tests), never this machine's
    // /sys; the Windows build lists what Wine's registry holds.
    if (WindowsExe() == nullptr) GTEST_SKIP() << "the Linux listing is tested on a fixture tree";
    const Outcome run = Execute(ProgramCommand(true, {"--list-ports"}));
    EXPECT_EQ(0, run.exitCode);
    EXPECT_FALSE(run.out.empty());
    EXPECT_EQ("\r\n", run.out.substr(run.out.size() - 2));
}

// A serial device server that is off: every exchange is a port error, at once, so the whole
// search takes far less than the 51 s of a silent line.
TEST_F(Dialogue, NothingListeningAtTheAddressIsAPortErrorForEveryAddress) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), length));
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    close(listener);  // the port was free a moment ago; nothing listens on it now
    const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const Outcome run = Execute(ProgramCommand(WindowsExe() != nullptr, {"--port", url}));
    EXPECT_EQ(kSearchPrefix + url + ": \r\n" + std::string(256, '.') + kNotFound, run.out);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_LT(run.seconds, 20.0);
}
