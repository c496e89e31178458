// Faults on the line and around the program: each run must write exactly what the rules
// say, exit with 0, and neither hang nor spin.
#include <sys/file.h>
#include <sys/ioctl.h>

#include "platform/serial_port.h"
#include "tests/fault_cases.h"

namespace {

using namespace e2e;

void ExpectWellBehaved(const Outcome& run, double wallLimit) {
    EXPECT_EQ(0, run.exitCode);
    EXPECT_LT(run.seconds, wallLimit) << "hung";
    EXPECT_LT(run.cpuSeconds, 2.0) << "spun";
}

void ExpectFaultShown(const FaultCase& c, const Outcome& run) {
    const std::string& rows = OverANetwork() && !c.networkRows.empty() ? c.networkRows : c.rows;
    EXPECT_EQ(kFoundAt1 + rows + kPrompt, run.out) << c.what;
    ExpectWellBehaved(run, 20);
}

std::string Ms(int ms) { return std::to_string(ms); }

// A case's name in test listings and reports.
[[maybe_unused]] void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }

}  // namespace

TEST(Faults, RepliesGoneWrongAreReportedAndTheRowsGoOn) {
    SKIP_WITHOUT_THE_TRANSPORT();
    for (const FaultCase& c : kRepliesGoneWrong) ExpectFaultShown(c, WithSimulator(FaultOptions(c), false));
}

// Cases about time run on a line paced at 9600 baud; every delay and gap stands well clear
// of the limit it tests, so only a machine that stalls the simulator can change the outcome,
// and the simulator says when that happened. One test each, so a case the machine could not
// time is reported as skipped on its own.
namespace {

const int kWindow = SERIAL_READ_TOTAL_MS;
const int kGapLimit = SERIAL_READ_INTERVAL_MS;
const FaultCase kTimedFaults[] = {
    // A reply that starts late but inside the read window is waited for.
    {"ReplyLateInsideTheReadWindow", {"--fault-param", "10,10", "--delay", Ms(kWindow - 150)},
     kNameRow + kEmfRow + kPxRow + kTemperatureRow},
    // A reply that comes after the window is lost, and the next exchange must not take it
    // for its own answer. It lands between the window's end and the next request, which
    // follows the 100 ms pause after the report: it starts about 48 ms after the one and ends
    // about 38 ms before the other.
    {"ReplyAfterTheReadWindow", {"--fault-param", "10,10", "--delay", Ms(kWindow + 40)},
     kNameRow + kEmfCaption + ErrorLine(256, kNoReply) + kPxRow + kTemperatureRow},
    // Gaps under the limit are waited for (a short error reply fits the read window)...
    {"BytesFarUnderTheGapLimitApart", {"--fault-param", "A0,20", "--gap", Ms(kGapLimit - 30), "--error", "A0,20=4"},
     kNameRow + kEmfRow + kPxRow + kTemperatureCaption +
         Frames(Request(1, 0xA0, 0x20), Reply(1, 0x40, 0xA0, 0x20, {0x04})) + ErrorLine(4, kNotReady)},
    // ...a gap over it ends the read: one byte of the head, so no reply. Over a network the
    // gaps are the network's and only the window counts: the three bytes that came within it
    // (at about 9, 83 and 157 ms) make a frame that fails its checks; two would be no reply.
    // So the third byte decides: the window ends 43 ms (and the round trip) after it, and a
    // delay on the way to the simulator, which it cannot see, eats into that. The gap stands
    // 34 ms over the serial limit.
    {"BytesFarOverTheGapLimitApart", {"--fault-param", "A0,20", "--gap", Ms(kGapLimit + 34)},
     kNameRow + kEmfRow + kPxRow + kTemperatureCaption + ErrorLine(256, kNoReply),
     kNameRow + kEmfRow + kPxRow + kTemperatureCaption + ErrorLine(257, kBadFrame)},
    // The line goes dead after six bytes of the EMF reply: that reply is cut short, and the
    // port is gone for the rows after it.
    {"PortVanishingMidReply", {"--fault-param", "10,10", "--hangup-after", "6"},
     kNameRow + kEmfCaption + ErrorLine(257, kBadFrame) + kPxCaption + ErrorLine(258, kPortError) +
         kTemperatureCaption + ErrorLine(258, kPortError)},
};

class RepliesOutOfTime : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_THE_TRANSPORT(); }
};

}  // namespace

TEST_P(RepliesOutOfTime, AreReportedAndTheRowsGoOn) {
    const FaultCase& c = GetParam();
    Launch launch;
    launch.paced = true;
    Outcome run;
    if (!KeptSchedule(c.what, [&] { return !(run = WithSimulator(FaultOptions(c), false, launch)).late; })) return;
    ExpectFaultShown(c, run);
}

// Named by case, so a registration can leave one out by its name.
INSTANTIATE_TEST_SUITE_P(Faults, RepliesOutOfTime, testing::ValuesIn(kTimedFaults),
                         [](const testing::TestParamInfo<FaultCase>& c) { return std::string(c.param.what); });

TEST(Faults, LongestReplyIsShownWhole) {
    SKIP_WITHOUT_THE_TRANSPORT();
    // Unpaced, as every case not about time: at 9600 baud 1027 bytes would take a second,
    // far beyond the read window.
    const FaultCase c = LongestReply();
    ExpectFaultShown(c, WithSimulator(FaultOptions(c), false));
}

TEST(Faults, PortHeldByAnotherProgramIsAPortErrorForEveryAddress) {
    PtyInstrument line;
    const int held = open(line.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
    line.MapPort(1);
    const Outcome run = Execute({TRIVELON_PATH});
    close(held);
    EXPECT_EQ(kSearch + std::string(256, '.') + kNotFound + kPrompt, run.out);
    ExpectWellBehaved(run, 20);
    EXPECT_TRUE(line.Received().empty()) << "nothing is sent on a port held by another";
}

// Output that nobody reads any more ends neither the program nor its work: every request of
// the search and of the rows still reaches the line.
TEST(Faults, ClosedStandardOutputDoesNotEndTheProgramEarly) {
    struct Case {
        const char* what;
        bool pipe;
    };
    for (const Case c : {Case{"a pipe whose reader has gone", true}, Case{"a terminal that has hung up", false}}) {
        Launch launch;
        launch.closeOutputEarly = c.pipe;
        launch.outputToClosedTerminal = !c.pipe;
        const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
        ExpectWellBehaved(run, 20);
        EXPECT_EQ(Logged(Join(SearchRequests(1), RowRequests(1))), run.requests) << c.what;
    }
}

TEST(Faults, InterruptedSearchLeavesThePortOpenToOthers) {
    // Exclusive mode stays on a device after its process dies, while anyone else keeps it
    // open: a Ctrl+C in the middle of an exchange must not leave it set.
    PtyInstrument line;  // silent: each exchange holds the port for its 200 ms read
    line.MapPort(1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        ProcessSetup setup;
        setup.args = {TRIVELON_PATH};
        const pid_t pid = StartProcess(setup);
        ASSERT_GT(pid, 0);
        bool exclusive = false;
        for (int i = 0; i < 1000 && !exclusive; ++i) {
            exclusive = line.Exclusive();
            if (!exclusive) usleep(1000);
        }
        EXPECT_TRUE(exclusive) << "the program holds the port during an exchange";
        kill(pid, SIGINT);
        ProcessEnd end;
        ASSERT_TRUE(WaitProcess(pid, 20, end));
        EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGINT) << end.status;
        EXPECT_FALSE(line.Exclusive()) << "attempt " << attempt;
    }
}
