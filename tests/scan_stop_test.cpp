// Ctrl+C and SIGTERM during a scan (--scan, and the scan of --address all without a watch): the
// scan ends after the exchange in progress, shows what it found so far (also the instruments it
// held behind a lower address whose outcome was still open, in address order), says "поиск
// прерван" and ends with exit status 1; the readings after the scan of --address all end at a
// signal as they always have. On the simulator's line paced at 9600 baud, each signal sent once
// the simulator's log shows the scan where the case wants it. The Windows build under Wine gets
// Ctrl+C as Wine delivers it, from SIGINT, through the console's control handler.
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <set>
#include <sstream>

#include "tests/watch_support.h"

namespace {

using namespace e2e;

const std::string kScanHead = Cp866("Опрос всех адресов в последовательном порту ") + "1: \r\n";
const std::string kStopped = Cp866("поиск прерван\r\n");

// The bus: 2 turns round in 150 ms, so its reply comes after the quick window and it is asked
// again with the whole window, its outcome open till then; 40 and 60 answer at once, far from
// the addresses 2's late reply runs into, and are held behind 2.
const std::set<int> kInstruments{2, 40, 60};
std::vector<std::string> Bus() {
    return Options({"--address", "2", "--address", "40", "--address", "60", "--turnaround", "2@150"});
}

std::string NameReport(int address) {
    return Found(address) + kNameCaption + Frames(Request(address, 0, 0), Reply(address, 0x10, 0, 0, kName)) +
           TextData("pH-150");
}

// A request as the simulator logs it ("00 28 04 00 10 00 00 3C"), as bytes.
Bytes ParseRequest(const std::string& logged) {
    Bytes bytes;
    std::istringstream hex(logged);
    for (unsigned b = 0; hex >> std::hex >> b;) bytes.push_back(static_cast<unsigned char>(b));
    return bytes;
}

// The requests the simulator has logged so far.
std::vector<Bytes> LoggedRequests(const std::string& logPath) {
    std::vector<Bytes> requests;
    std::ifstream log(logPath);
    for (std::string line; std::getline(log, line);)
        if (line.rfind("request ", 0) == 0) requests.push_back(ParseRequest(line.substr(8)));
    return requests;
}

bool IsNameRequest(const Bytes& r) { return r.size() >= 7 && r[5] == 0 && r[6] == 0; }

int TimesAsked(const std::vector<Bytes>& requests, int address) {
    int n = 0;
    for (const Bytes& r : requests) n += IsNameRequest(r) && r[1] == address ? 1 : 0;
    return n;
}

struct StoppedRun {
    std::string out;
    ProcessEnd end;
    bool signalled = false;  // the moment came, and the signal went
    Outcome log;             // the simulator's: the requests, and whether it kept its pace
};

// The program run on the bus with programArgs, port 1 mapped to the simulator's line; once
// `when` accepts the requests logged so far, signalNumber goes to it.
StoppedRun RunUntil(bool windows, const std::vector<std::string>& programArgs, int signalNumber,
                    const std::function<bool(const std::vector<Bytes>&)>& when) {
    StoppedRun run;
    const std::string link = UniqueTempPath("port");
    const std::string log = UniqueTempPath("sim-log");
    const std::string out = UniqueTempPath("out");
    std::vector<std::string> simulator{SIM_PATH, "--link", link, "--log", log};
    const std::vector<std::string> bus = Bus();
    simulator.insert(simulator.end(), bus.begin(), bus.end());
    BackgroundSimulator sim(simulator, link);
    ProcessSetup setup;
    setup.args = ProgramCommand(windows, programArgs);
    setup.environment = {"TRIVELON_COM1=" + link};  // wine-run maps COM1 to it too
    setup.stdoutFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = StartProcess(setup);
    close(setup.stdoutFd);
    EXPECT_GT(pid, 0);
    for (int i = 0; pid > 0 && i < 6000 && !run.signalled; ++i) {  // 60 s at most
        if (when(LoggedRequests(log))) {
            pid_t target = pid;
            for (int k = 0; windows && k < 1000 && (target = WineProgram(pid, WindowsExe())) < 0; ++k) usleep(10000);
            run.signalled = target > 0 && kill(target, signalNumber) == 0;
            break;
        }
        usleep(10000);
    }
    if (pid > 0) WaitProcess(pid, 60, run.end);  // ended with its group after a minute
    sim.Stop();
    run.out = ReadFile(out);
    std::remove(out.c_str());
    ReadSimulatorLog(log, run.log);
    return run;
}

// What a stopped scan wrote between its first line and "поиск прерван", as the addresses it
// tells: settled ones from 0 in order (a dot, or an instrument's report), then the reports of
// instruments held behind the first address not settled. Fails the case at anything else.
void ExpectStoppedScan(const std::string& out, const std::set<int>& mustShow) {
    ASSERT_EQ(0u, out.rfind(kScanHead, 0)) << out;
    ASSERT_GE(out.size(), kScanHead.size() + kStopped.size()) << out;
    ASSERT_EQ(kStopped, out.substr(out.size() - kStopped.size())) << out;
    const std::string told = out.substr(kScanHead.size(), out.size() - kScanHead.size() - kStopped.size());
    int next = 0;           // the next address to settle
    bool held = false;      // past the first address not settled
    std::set<int> shown;
    for (size_t at = 0; at < told.size();) {
        if (!held && told[at] == '.') {
            EXPECT_EQ(0u, kInstruments.count(next)) << "a dot at the instrument at " << next << ":\n" << out;
            ++next, ++at;
            continue;
        }
        int address = -1;
        for (const int a : kInstruments) {
            const std::string report = NameReport(a);
            if (told.compare(at, report.size(), report) == 0) address = a;
        }
        ASSERT_GE(address, 0) << "neither a dot nor a report at " << at << ":\n" << out;
        at += NameReport(address).size();
        if (!held && address != next) held = true;  // the rest were held behind `next`
        if (!held) ++next;
        EXPECT_TRUE(shown.empty() || address > *shown.rbegin()) << "reports in address order:\n" << out;
        shown.insert(address);
    }
    EXPECT_LT(next, 256) << "the scan stopped before the end";
    for (const int a : mustShow) EXPECT_EQ(1u, shown.count(a)) << "the instrument at " << a << " is shown:\n" << out;
}

class ScanStop : public testing::Test {
protected:
    void SetUp() override {
        if (WindowsExe() != nullptr && Execute({WINE_RUN_PATH, "--check"}).exitCode != 0)
            GTEST_SKIP() << "Wine cannot run here inside a private mount namespace (needs root and Wine); "
                            "the Windows build is not run unprotected";
    }
};

}  // namespace

// In the quick pass, 40 and 60 found and held behind 2: shown, in address order, after the dots
// of 0 and 1, then "поиск прерван". The rest of the bus is not asked, nothing is asked again.
TEST_F(ScanStop, ASignalInTheQuickPassShowsWhatWasFoundAndTheInstrumentsHeld) {
    const bool windows = WindowsExe() != nullptr;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int signalNumber;
    };
    std::vector<Case> cases{{"Ctrl+C during --scan", {"--scan"}, SIGINT}};
    if (!windows) {
        cases.push_back({"SIGTERM during --scan", {"--scan"}, SIGTERM});
        cases.push_back({"Ctrl+C during the scan of --address all", {"--address", "all"}, SIGINT});
    }
    for (const Case& c : cases) {
        StoppedRun run;
        // Past 60, a hundred addresses asked: both found in their own quick window by then.
        const auto pastSixty = [](const std::vector<Bytes>& asked) { return asked.size() >= 100; };
        if (!KeptSchedule(c.what, [&] { return !(run = RunUntil(windows, c.args, c.signalNumber, pastSixty)).log.late; }))
            return;
        ASSERT_TRUE(run.signalled) << c.what;
        EXPECT_TRUE(WIFEXITED(run.end.status)) << c.what << ": ended by the signal, status " << run.end.status;
        EXPECT_EQ(1, run.end.exitCode) << c.what;
        EXPECT_EQ(kScanHead + ".." + NameReport(40) + NameReport(60) + kStopped, run.out) << c.what;
        std::vector<Bytes> asked;
        for (const std::string& r : run.log.requests) asked.push_back(ParseRequest(r));
        ASSERT_LT(asked.size(), 256u) << c.what << ": the scan went on";
        for (size_t k = 0; k < asked.size(); ++k) {
            ASSERT_TRUE(IsNameRequest(asked[k])) << c.what << ": no reading after a stopped scan";
            EXPECT_EQ(static_cast<int>(k), asked[k][1]) << c.what << ": each address once, in order";
        }
    }
}

// In the second pass, after 2 was asked again: 2 shown in its place, then what settled after
// it, then whatever was still held (40 and 60 are shown either way), then "поиск прерван".
TEST_F(ScanStop, ASignalInTheSecondPassShowsWhatWasFoundSoFar) {
    SKIP_FOR_WINDOWS_BUILD();
    StoppedRun run;
    const auto twoAskedAgain = [](const std::vector<Bytes>& asked) { return TimesAsked(asked, 2) >= 2; };
    if (!KeptSchedule("SIGTERM in the second pass",
                      [&] { return !(run = RunUntil(false, {"--scan"}, SIGTERM, twoAskedAgain)).log.late; }))
        return;
    ASSERT_TRUE(run.signalled);
    EXPECT_TRUE(WIFEXITED(run.end.status)) << "ended by the signal, status " << run.end.status;
    EXPECT_EQ(1, run.end.exitCode);
    ASSERT_EQ(0u, run.out.rfind(kScanHead + ".." + NameReport(2), 0)) << "2, asked again, is found:\n" << run.out;
    ExpectStoppedScan(run.out, kInstruments);
}

// After the scan of --address all, the readings: a signal then ends the program at once, by the
// signal, as it always has (the scan's deferral is over).
TEST_F(ScanStop, ASignalDuringTheReadingsAfterTheScanEndsTheProgramByIt) {
    SKIP_FOR_WINDOWS_BUILD();
    const auto reading = [](const std::vector<Bytes>& asked) {
        for (const Bytes& r : asked)
            if (!IsNameRequest(r)) return true;
        return false;
    };
    const StoppedRun run = RunUntil(false, {"--address", "all"}, SIGTERM, reading);
    ASSERT_TRUE(run.signalled);
    EXPECT_TRUE(WIFSIGNALED(run.end.status) && WTERMSIG(run.end.status) == SIGTERM) << run.end.status;
    EXPECT_NE(std::string::npos, run.out.find(Cp866("\r\nНайдено приборов: 3\r\n"))) << "the scan ended whole:\n"
                                                                                     << run.out;
    EXPECT_EQ(std::string::npos, run.out.find(kStopped)) << run.out;
}
