// A report played back: the program's output from a run against the simulated instrument,
// given to `trivelon-sim --replay`, makes the program write that output again; and a report's
// replies come in its order, with the faults acting on them as on the model's.
#include <cstdio>
#include <fstream>
#include <regex>

#include "tests/fault_cases.h"
#include "tests/watch_support.h"

namespace {

using namespace e2e;

struct RoundTrip {
    std::string name;                   // the test's name
    std::vector<std::string> simulator;  // the instruments of the first run
    std::vector<std::string> program;    // the program's options, the same in both runs
    std::string expected;               // the first run's report, from the rules
    bool reportOnStandardError = false;  // --csv -: the report goes to standard error
};

// A watch's cycles are stamped with the time of day, which no replay can give back: the
// stamps ("14:35:55.123" leading a cycle, "2026-12-12T14:35:55.123+03:00" in the CSV) are
// compared as these marks.
const std::string kClock = "hh:mm:ss.mmm";
const std::string kStamp = "yyyy-mm-ddThh:mm:ss.mmm+hh:mm";

std::string WithoutTheClock(const std::string& text) {
    static const std::regex cycle("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\r\n");
    static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}");
    return std::regex_replace(std::regex_replace(text, cycle, "$1" + kClock + "\r\n"), stamp, kStamp);
}

// A report holds the frames of the exchanges whose reply was accepted; a reading that failed
// shows its caption and error line, from which the replay rebuilds its request: silence for
// 256, a bad frame for 257. A port error (258) cannot be played back, and a report of no
// exchange at all (a silent line's dots) is refused. A case round-trips when its report, as
// the rules give it, holds an exchange and no port error.
bool Replayable(const RoundTrip& c) {
    const bool exchange = c.expected.find("\n> ") != std::string::npos ||
                          c.expected.find(Cp866("Ошибка 256")) != std::string::npos ||
                          c.expected.find(Cp866("Ошибка 257")) != std::string::npos;
    return exchange && c.expected.find(Cp866("Ошибка 258")) == std::string::npos;
}

std::string TestName(const char* what) {
    std::string name;
    bool upper = true;
    for (const char* p = what; *p != '\0'; ++p) {
        const bool alnum = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
        if (alnum) name += upper && *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
        upper = !alnum;
    }
    return name;
}

std::string Instrument(int address) { return InstrumentLine(address) + Rows(address); }

// An instrument at 1 answering its three rows with error replies: codes with a message and one without.
std::string RowsWithErrorCodes() {
    return kNameRow + kEmfCaption + Frames(Request(1, 0x10, 0x10), Reply(1, 0x40, 0x10, 0x10, {0x02})) +
           ErrorLine(2, " - неверный формат данных") + kPxCaption +
           Frames(Request(1, 0x10, 0x30), Reply(1, 0x40, 0x10, 0x30, {0xFF})) +
           ErrorLine(255, " - прибор не исправен.\r\nВыдается при срабатывании системы самодиагностики.") +
           kTemperatureCaption + Frames(Request(1, 0xA0, 0x20), Reply(1, 0x40, 0xA0, 0x20, {0x07})) + ErrorLine(7, "");
}

RoundTrip EveryByteValueCase() {
    const Bytes name = EveryByteValue();
    Bytes reply{0x00, 0x13, 0x04, 0x01, 0x10, 0x00, 0x00};  // length field 260
    reply.insert(reply.end(), name.begin(), name.end());
    reply = WithChecksum(reply);
    const std::string rest = Rows(19).substr(Rows(19).find(kEmfCaption));
    return {"EveryByteValue", Options({"--address", "19", "--name-hex", Hex(name, "")}), {},
            kSearch + std::string(19, '.') + Found(19) + kNameCaption + Frames(Request(19, 0, 0), reply) +
                TextData(AsText(name)) + rest + kPrompt};
}

RoundTrip VerboseWatch() {
    const std::string cycle = kClock + "\r\n" + kEmfRow + kPxRow + kTemperatureRow;
    return {"VerboseWatch", Options({"--address", "1"}), {"-a", "1", "--watch", "0", "--count", "3", "--verbose"},
            InstrumentLine(1) + cycle + cycle + cycle};
}

// The dialogue's cases, the lab's forms of the command line and the fault table's cases that
// do not depend on time; the timed ones are left out. Replayable() picks among them.
std::vector<RoundTrip> Cases() {
    const std::string name2 = Frames(Request(2, 0, 0), Reply(2, 0x10, 0, 0, kName)) + TextData("pH-150");
    std::vector<RoundTrip> cases = {
        {"InstrumentAt0", Options({"--address", "0"}), {}, kSearch + Found(0) + Rows(0) + kPrompt},
        {"InstrumentAt5", Options({"--address", "5"}), {}, kSearch + "....." + Found(5) + Rows(5) + kPrompt},
        {"NameAnsweredWithAnErrorIsPassedOver", Options({"--address", "2", "--address", "3", "--error", "2@0,0=4"}), {},
         kSearch + "..." + Found(3) + Rows(3) + kPrompt},
        {"FailingRowsWithABadFrame",
         Options({"--address", "1", "--fault-param", "10,10", "--corrupt", "checksum", "--error", "10,30=4"}), {},
         kFoundAt1 + kNameRow + kEmfCaption + ErrorLine(257, kBadFrame) + kPxCaption +
             Frames(Request(1, 0x10, 0x30), Reply(1, 0x40, 0x10, 0x30, {0x04})) + ErrorLine(4, kNotReady) +
             kTemperatureRow + kPrompt},
        {"FailingRowsWithErrorCodes", Options({"--address", "1", "--error", "10,10=2", "--error", "10,30=255",
                                               "--error", "A0,20=7"}),
         {}, kFoundAt1 + RowsWithErrorCodes() + kPrompt},
        {"SilentLine", {"--no-instrument"}, {}, kSearch + std::string(256, '.') + kNotFound + kPrompt},
        EveryByteValueCase(),
        {"KnownAddress", Options({"--address", "12"}), {"--address", "12"}, Instrument(12)},
        {"SilentKnownAddress", Options({"--address", "12"}), {"-a", "5"},
         InstrumentLine(5) + kNameCaption + ErrorLine(256, kNoReply) + kEmfCaption + ErrorLine(256, kNoReply) +
             kPxCaption + ErrorLine(256, kNoReply) + kTemperatureCaption + ErrorLine(256, kNoReply)},
        {"SeveralAddresses", Options({"--address", "3", "--address", "5"}), {"--address", "5,3"},
         Instrument(5) + Instrument(3)},
        {"AnyParameter", Options({"--address", "1"}), {"-a", "1", "--read", "a0,20", "--read", "0,0", "--read", "5,1"},
         InstrumentLine(1) + kNameRow + ParameterCaption("0A0h", "20h") +
             Frames(Request(1, 0xA0, 0x20), Reply(1, 0x10, 0xA0, 0x20, kTemperature)) + FloatData("5.0000001e-002") +
             ParameterCaption("0", "0") + Frames(Request(1, 0, 0), Reply(1, 0x10, 0, 0, kName)) + TextData("pH-150") +
             ParameterCaption("5h", "1h") + Frames(Request(1, 5, 1), Reply(1, 0x40, 5, 1, {0x03})) +
             ErrorLine(3, " - ошибка в параметрах. Описание параметра Z,R в приборе отсутствует \r\n"
                          "или операция над параметром не поддерживается.")},
        // A short window: 253 silent addresses cost 26 s a run, not 51, and a reply held up
        // by a busy machine still comes within it.
        {"Scan", Options({"--address", "0", "--address", "200", "--address", "255", "--error", "200@0,0=2"}),
         {"--scan", "--timeout", "100"},
         Cp866("Опрос всех адресов в последовательном порту ") + "1: \r\n" + Found(0) + kNameCaption +
             Frames(Request(0, 0, 0), Reply(0, 0x10, 0, 0, kName)) + TextData("pH-150") + std::string(199, '.') +
             Found(200) + kNameCaption + Frames(Request(200, 0, 0), Reply(200, 0x40, 0, 0, {0x02})) +
             ErrorLine(2, " - неверный формат данных") + std::string(54, '.') + Found(255) + kNameCaption +
             Frames(Request(255, 0, 0), Reply(255, 0x10, 0, 0, kName)) + TextData("pH-150") +
             Cp866("\r\nНайдено приборов: ") + "3\r\n"},
        VerboseWatch(),
        {"ReportOnStandardError", Options({"--address", "2"}), {"-a", "2", "--read", "0,0", "--read", "10,30", "--csv", "-"},
         InstrumentLine(2) + kNameCaption + name2 + ParameterCaption("0", "0") + name2 +
             ParameterCaption("10h", "30h") + Frames(Request(2, 0x10, 0x30), Reply(2, 0x10, 0x10, 0x30, kPx)) +
             FloatData("7.3000002"),
         true},
    };
    std::vector<FaultCase> faults = kRepliesGoneWrong;
    faults.push_back(LongestReply());
    for (const FaultCase& c : faults)
        cases.push_back({"Fault" + TestName(c.what), FaultOptions(c), {}, kFoundAt1 + c.rows + kPrompt});
    return cases;
}

std::vector<RoundTrip> ReplayableCases() {
    std::vector<RoundTrip> chosen;
    for (const RoundTrip& c : Cases())
        if (Replayable(c)) chosen.push_back(c);
    return chosen;
}

std::string WriteReport(const std::string& text) {
    const std::string path = UniqueTempPath("report") + ".txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::vector<std::string> Replaying(const std::string& report, const std::vector<std::string>& more = {}) {
    std::vector<std::string> options{"--replay", report};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

class ReplayRoundTrip : public testing::TestWithParam<RoundTrip> {
protected:
    void SetUp() override { SKIP_WITHOUT_THE_TRANSPORT(); }
};

[[maybe_unused]] void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }

}  // namespace

TEST(Replay, TheRuleLeavesOutExactlyTheCasesWhoseReportCannotCarryThem) {
    std::vector<std::string> left;
    for (const RoundTrip& c : Cases())
        if (!Replayable(c)) left.push_back(c.name);
    EXPECT_EQ((std::vector<std::string>{"SilentLine"}), left);
}

TEST_P(ReplayRoundTrip, GivesTheSameOutputAgain) {
    const RoundTrip& c = GetParam();
    Launch launch;
    launch.programArgs = c.program;
    const Outcome lab = WithSimulator(c.simulator, false, launch);
    const std::string& report = c.reportOnStandardError ? lab.err : lab.out;
    ASSERT_EQ(c.expected, WithoutTheClock(report)) << "the run against the simulated instrument";
    const std::string path = WriteReport(report);
    const Outcome desk = WithSimulator(Replaying(path), false, launch);
    std::remove(path.c_str());
    EXPECT_EQ(WithoutTheClock(lab.out), WithoutTheClock(desk.out));
    EXPECT_EQ(WithoutTheClock(lab.err), WithoutTheClock(desk.err));
    EXPECT_EQ(lab.exitCode, desk.exitCode);
    EXPECT_EQ(lab.requests, desk.requests) << "the same requests in the same order";
}

INSTANTIATE_TEST_SUITE_P(Replay, ReplayRoundTrip, testing::ValuesIn(ReplayableCases()),
                         [](const testing::TestParamInfo<RoundTrip>& c) { return c.param.name; });

// Written by hand from the rules, in the program's own form (code page 866, CRLF): a verbose
// watch of one reading whose second cycle got no reply and whose fourth got a bad frame,
// which show no frames. Played back for six cycles, the same cycles come again in order, and
// the sixth gets the last answer again; the name and pX/pH, never in the report, get no reply.
TEST(Replay, AnIntermittentInstrumentComesBackInTheReportsOrder) {
    SKIP_WITHOUT_THE_TRANSPORT();
    const Bytes emf = Request(1, 0x10, 0x10);
    const std::string caption = ParameterCaption("10h", "10h");
    const std::string as25 = caption + Frames(emf, Reply(1, 0x10, 0x10, 0x10, kEmf)) + FloatData("25.");
    const std::string as7 = caption + Frames(emf, Reply(1, 0x10, 0x10, 0x10, kPx)) + FloatData("7.3000002");
    const std::string silent = caption + ErrorLine(256, kNoReply);
    const std::string bad = caption + ErrorLine(257, kBadFrame);
    const std::string cycle = kClock + "\r\n";
    const std::string report =
        InstrumentLine(1) + cycle + as25 + cycle + silent + cycle + as7 + cycle + bad + cycle + as25;
    const std::string path = WriteReport(report);
    Launch launch;
    launch.programArgs = {"-a", "1", "--read", "10,10", "--watch", "0", "--count", "6", "--verbose"};
    const Outcome run = WithSimulator(Replaying(path), false, launch);
    Launch other;
    other.programArgs = {"-a", "1", "--read", "10,30", "--read", "10,10"};
    const Outcome unknown = WithSimulator(Replaying(path), false, other);
    std::remove(path.c_str());
    EXPECT_EQ(report + cycle + as25, WithoutTheClock(run.out));
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ((std::vector<std::string>{"replay: no reply, as in the report, for " + Hex(emf, " "),
                                        "replay: a bad frame, as in the report, for " + Hex(emf, " ")}),
              run.replayNotes);
    EXPECT_EQ(InstrumentLine(1) + kNameCaption + ErrorLine(256, kNoReply) + ParameterCaption("10h", "30h") +
                  ErrorLine(256, kNoReply) + as25,
              unknown.out);
    EXPECT_EQ((std::vector<std::string>{"replay: no reply for " + Hex(Request(1, 0, 0), " "),
                                        "replay: no reply for " + Hex(Request(1, 0x10, 0x30), " ")}),
              unknown.replayNotes);
}

// Three instruments whose values wander, so that each cycle's replies differ, the one at 5
// silent: its replay gives every cycle's values back in their cycle.
TEST(Replay, AWanderingWatchOfSeveralInstrumentsComesBackCycleByCycle) {
    SKIP_WITHOUT_THE_TRANSPORT();
    Launch launch;
    launch.programArgs = {"-a", "3,5,7", "--watch", "0", "--count", "4", "--verbose", "--timeout", "100"};
    const Outcome lab = WithSimulator(Options({"--address", "3", "--address", "7", "--wander"}), false, launch);
    ASSERT_EQ(1, lab.exitCode) << lab.err;
    const std::string emf3 = Hex(Request(3, 0x10, 0x10), ",");
    std::vector<std::string> emfReplies;  // the EMF replies of the instrument at 3, cycle by cycle
    for (size_t at = lab.out.find("> " + emf3); at != std::string::npos; at = lab.out.find("> " + emf3, at + 1)) {
        const size_t reply = lab.out.find("< ", at);
        emfReplies.push_back(lab.out.substr(reply, lab.out.find('\r', reply) - reply));
    }
    ASSERT_EQ(4u, emfReplies.size());
    ASSERT_NE(emfReplies[0], emfReplies[3]) << "the values did not wander";
    const std::string path = WriteReport(lab.out);
    const Outcome desk = WithSimulator(Replaying(path), false, launch);
    std::remove(path.c_str());
    EXPECT_EQ(WithoutTheClock(lab.out), WithoutTheClock(desk.out));
    EXPECT_EQ(lab.exitCode, desk.exitCode);
    EXPECT_EQ(lab.requests, desk.requests);
}

// The plain instrument's dialogue, as the rules write it, played back with each fault of the
// table: the user sees what the fault shows with the model's replies.
TEST(Replay, FaultsActOnTheReplayedReplies) {
    SKIP_WITHOUT_THE_TRANSPORT();
    const std::string path = WriteReport(kFoundAt1 + kNameRow + kEmfRow + kPxRow + kTemperatureRow + kPrompt);
    for (const FaultCase& c : kRepliesGoneWrong) {
        const Outcome run = WithSimulator(Replaying(path, c.faults), false);
        EXPECT_EQ(kFoundAt1 + c.rows + kPrompt, run.out) << c.what;
        EXPECT_EQ(0, run.exitCode) << c.what;
    }
    std::remove(path.c_str());
}
