// The scan of the whole bus on a line paced at 9600 baud: quick instruments found at once, slow
// ones and the quick ones their late replies run into found by asking again, the output in
// address order as asking each address with the whole window would show it. Run again through
// ser2net's raw accepter (CTest prefix ser2net.tcp.).
#include <set>
#include <sstream>

#include "tests/e2e_support.h"

namespace {

using namespace e2e;

const std::string kScanLine = Cp866("Опрос всех адресов в последовательном порту ") + "1: \r\n";
const std::string kAgainLine = Cp866("\r\nПовторный опрос с полным окном ответа: ");

// What the scan writes for a bus whose instruments (all named pH-150) are at `found`: a dot for
// every other address, each instrument's name row where its address comes, then the count.
std::string ScanOutput(const std::set<int>& found) {
    std::string out = kScanLine;
    for (int a = 0; a < 256; ++a)
        out += found.count(a) != 0
                   ? Found(a) + kNameCaption + Frames(Request(a, 0, 0), Reply(a, 0x10, 0, 0, kName)) + TextData("pH-150")
                   : std::string(".");
    return out + Cp866("\r\nНайдено приборов: ") + std::to_string(found.size()) + "\r\n";
}

// The addresses of the name requests the simulator received, in order.
std::vector<int> AskedAddresses(const Outcome& run) {
    std::vector<int> asked;
    for (const std::string& request : run.requests) {
        unsigned start = 1, address = 0;
        if (std::sscanf(request.c_str(), "%x %x", &start, &address) == 2 && start == 0 &&
            request.find(" 04 00 10 00 00 ") != std::string::npos)
            asked.push_back(static_cast<int>(address));
    }
    return asked;
}

// Each address asked at least once, the first time in address order, before any is asked again.
void ExpectEveryAddressAskedInOrder(const std::vector<int>& asked) {
    ASSERT_GE(asked.size(), 256u);
    for (int a = 0; a < 256; ++a) ASSERT_EQ(a, asked[static_cast<size_t>(a)]) << "the quick pass asks every address in order";
}

// The median time between two requests of the quick pass, in seconds: its short window, not
// the whole one, however the machine held up a few of them.
double MedianGap(const Outcome& run) {
    std::vector<double> gaps;
    for (size_t k = 1; k < 256 && k < run.requestTimes.size(); ++k) gaps.push_back(run.requestTimes[k] - run.requestTimes[k - 1]);
    if (gaps.empty()) return 1e9;
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

int TimesAsked(const std::vector<int>& asked, int address) {
    return static_cast<int>(std::count(asked.begin(), asked.end(), address));
}

// Runs the scan on the paced line until the simulator kept its schedule; false: not judged.
bool PacedScan(const std::vector<std::string>& simOptions, const std::vector<std::string>& programArgs, Outcome& run) {
    Launch launch;
    launch.paced = true;
    launch.logTimes = true;
    launch.programArgs = programArgs;
    return KeptSchedule("a scan on a paced line", [&] { return !(run = WithSimulator(Options(simOptions), false, launch)).late; });
}

std::vector<std::string> Instruments(const std::set<int>& at) {
    std::vector<std::string> options;
    for (const int a : at) options.insert(options.end(), {"--address", std::to_string(a)});
    return options;
}

}  // namespace

class Scan : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_THE_TRANSPORT();
        SKIP_FOR_WINDOWS_BUILD();
    }
};

TEST_F(Scan, QuickInstrumentsAcrossTheBusAreFoundAndEveryAddressIsAsked) {
    const std::set<int> at{0, 128, 255};
    Outcome run;
    if (!PacedScan(Instruments(at), {"--scan"}, run)) return;
    EXPECT_EQ(ScanOutput(at), run.out);
    EXPECT_EQ(0, run.exitCode);
    ExpectEveryAddressAskedInOrder(AskedAddresses(run));
    EXPECT_LT(MedianGap(run), 0.100) << "each address asked with the quick window";
}

// Slow instruments: the first address, one whose late reply runs into the requests of ten
// quick ones after it, the last address (its reply comes while the scan waits for the late
// ones); and one slower than the whole window, which a scan with the whole window would not
// find either: its reply runs into a quick instrument's request, and is no one's name.
TEST_F(Scan, SlowInstrumentsAndTheQuickOnesTheirRepliesRunIntoAreFound) {
    std::set<int> found{0, 20, 119, 120, 255};
    for (int a = 21; a <= 30; ++a) found.insert(a);
    std::set<int> at = found;
    at.insert(100);
    std::vector<std::string> options = Instruments(at);
    options.insert(options.end(), {"--turnaround", "0@150", "--turnaround", "20@150", "--turnaround", "255@150",
                                   "--turnaround", "100@400"});
    Outcome run;
    if (!PacedScan(options, {"--scan", "--verbose"}, run)) return;

    // --verbose: one line, before the addresses asked again, naming them.
    const size_t again = run.out.find(kAgainLine);
    ASSERT_NE(std::string::npos, again) << run.out;
    const size_t againEnd = run.out.find("\r\n", again + kAgainLine.size());
    ASSERT_NE(std::string::npos, againEnd);
    const std::string named = run.out.substr(again + kAgainLine.size(), againEnd - again - kAgainLine.size());
    std::string shown = run.out;
    shown.erase(again, againEnd + 2 - again);
    EXPECT_EQ(ScanOutput(found), shown);
    EXPECT_EQ(0, run.exitCode);

    const std::vector<int> asked = AskedAddresses(run);
    ExpectEveryAddressAskedInOrder(asked);
    for (const int slow : {0, 20, 255}) {
        EXPECT_EQ(2, TimesAsked(asked, slow)) << "address " << slow << ": quickly, then with the whole window";
        // ser2net holds each reply until the line has been quiet for two characters' time, so
        // there every reply is late, and a slow one's may come run together with a quick one's
        // (bytes that name no one): asked again all the same, for another reason.
        if (ThroughSer2net()) continue;
        const std::string alone = (slow == 0 ? "" : " ") + std::to_string(slow) + Cp866(" - ответ пришёл после короткого окна");
        EXPECT_NE(std::string::npos, (" " + named).find(alone)) << "the line says why " << slow << " was asked again: " << named;
    }
    EXPECT_EQ(1, TimesAsked(asked, 100)) << "its reply came after the whole window: it is not asked again";
}

TEST_F(Scan, ABusWithNothingOnItIsAskedOnceAddressByAddress) {
    Outcome run;
    if (!PacedScan({"--no-instrument"}, {"--scan", "--verbose"}, run)) return;
    EXPECT_EQ(ScanOutput({}), run.out) << "no address asked again: no line says so";
    EXPECT_EQ(1, run.exitCode);
    const std::vector<int> asked = AskedAddresses(run);
    EXPECT_EQ(256u, asked.size()) << "no address asked again without cause";
    ExpectEveryAddressAskedInOrder(asked);
    EXPECT_LT(MedianGap(run), 0.100) << "each address asked with the quick window";
}

// --timeout keeps its meaning: one fixed window for every address, no quick pass.
TEST_F(Scan, ATimeoutIsOneFixedWindowForEveryAddress) {
    Launch launch;
    launch.programArgs = {"--scan", "--timeout", "50"};
    launch.logTimes = true;
    const std::set<int> at{5, 200};
    const Outcome run = WithSimulator(Options(Instruments(at)), false, launch);
    EXPECT_EQ(ScanOutput(at), run.out);
    const std::vector<int> asked = AskedAddresses(run);
    ExpectEveryAddressAskedInOrder(asked);
    EXPECT_EQ(256u, asked.size()) << "each address asked once";
    ASSERT_EQ(run.requestTimes.size(), run.requests.size());
    // The window starts after the request went: the next request comes no sooner, however quick
    // the machine. Judged over the silent addresses together (the simulator's own late wake-ups
    // shorten one gap by as much as they lengthen another), 25 ms allowed over the whole run;
    // the quick pass would take 21 ms a gap, 7 s less.
    double silentGaps = 0;
    int silentCount = 0;
    for (int a = 0; a + 1 < 256; ++a) {
        if (at.count(a) != 0 || at.count(a + 1) != 0) continue;
        silentGaps += run.requestTimes[static_cast<size_t>(a) + 1] - run.requestTimes[static_cast<size_t>(a)];
        ++silentCount;
    }
    EXPECT_GE(silentGaps, silentCount * 0.050 - 0.025) << silentCount << " silent addresses had less than 50 ms each";
}
