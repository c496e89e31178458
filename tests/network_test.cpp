// Instruments behind a device server on a real network, as the simulator plays one: bytes in
// pieces with delays and jitter, a link slower than the line's window, the user's own window,
// and a long reply whose tail is still arriving when the next request is due.
#include "tests/telnet_server.h"
#include "tests/test_server.h"
#include "tests/watch_support.h"

namespace {

using namespace e2e;

// The simulator behind TCP whatever transport the suite runs with (the manners are a network's).
std::vector<std::string> OverTheNetwork(std::vector<std::string> manners) {
    std::vector<std::string> options = Options({"--address", "1"});
    options.insert(options.end(), manners.begin(), manners.end());
    return options;
}

Outcome OnANetwork(const std::vector<std::string>& options, const std::vector<std::string>& programArgs,
                   bool paced = false) {
    const std::string logPath = UniqueTempPath("sim-log");
    std::vector<std::string> args{SIM_PATH, "--log", logPath, "--tcp", "127.0.0.1:0"};
    if (!paced) args.insert(args.end(), {"--baud", "0"});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    // The program is given the address as --port: the simulator hands it over as TRIVELON_COM1.
    args.insert(args.end(), {"/bin/sh", "-c", "exec \"$@\" --port \"$TRIVELON_COM1\"", "sh", TRIVELON_PATH});
    args.insert(args.end(), programArgs.begin(), programArgs.end());
    Launch launch;
    launch.limitSeconds = 100;
    Outcome run = Execute(args, launch);
    ReadSimulatorLog(logPath, run);
    return run;
}

size_t FailedReadings(const std::vector<std::vector<std::string>>& rows) {
    size_t failed = 0;
    for (size_t k = 1; k < rows.size(); ++k)
        if (rows[k].size() != 4 || rows[k][3] != "0") ++failed;
    return failed;
}

}  // namespace

// The gaps between arriving bytes are the network's: a reply that comes in 1-byte pieces, each
// 30 ms late and up to 60 ms more (gaps far over the serial line's 40 ms), is whole within its
// window, and not one of 200 readings fails. Its last piece is due at 90 ms at the latest: a
// machine that held a piece up by 80 ms more would still leave 30 ms of the window, so only a
// run with a longer hold-up proves nothing.
TEST(Network, BytesInDelayedPiecesWithJitterAreOneReply) {
    Outcome run;
    if (!KeptSchedule("pieces with jitter", [&] {
            run = OnANetwork(OverTheNetwork({"--net-delay", "30", "--net-jitter", "60", "--net-piece", "1"}),
                             {"-a", "1", "--read", "10,10", "--watch", "0", "--count", "200", "--csv", "-"});
            return run.latestMicros < 80000;
        }))
        return;
    const auto rows = ParseCsv(run.out);
    ASSERT_EQ(201u, rows.size()) << run.err;
    EXPECT_EQ(0u, FailedReadings(rows)) << run.out;
    EXPECT_EQ(0, run.exitCode);
}

// A link slower than the line's 200 ms (a device server whose replies come 300 ms late) is
// usable with the user's window; without it the reading is "no reply".
TEST(Network, ASlowLinkIsUsableWithTheUsersWindow) {
    struct Case {
        std::vector<std::string> window;
        const char* result;
    };
    for (const Case& c : {Case{{}, "256"}, Case{{"--timeout", "800"}, "0"}}) {
        std::vector<std::string> args{"-a", "1", "--read", "10,10", "--watch", "0", "--count", "1", "--csv", "-"};
        args.insert(args.end(), c.window.begin(), c.window.end());
        const Outcome run = OnANetwork(OverTheNetwork({"--net-delay", "300"}), args);
        const auto rows = ParseCsv(run.out);
        ASSERT_EQ(2u, rows.size()) << run.err;
        EXPECT_EQ(c.result, rows[1][3]) << c.result;
    }
}

// Each read has its window, as on a serial line: a reply that starts 60 ms late and then takes
// 167 ms on a 9600-baud line (160 bytes) is read whole, its head within the first read's window
// and its body within the second's, though the whole of it ends 235 ms after the request, 37 ms
// before the second window's end (judged on a run whose simulator was never 10 ms late).
TEST(Network, EachReadHasItsWindowAsOnASerialLine) {
    std::string name;
    for (int i = 0; i < 152; ++i) name += "41";
    Outcome run;
    if (!KeptSchedule("a long reply on a paced line", [&] {
            run = OnANetwork(OverTheNetwork({"--name-hex", name, "--fault-param", "0,0", "--delay", "60"}),
                             {"-a", "1", "--read", "0,0", "--watch", "0", "--count", "1", "--csv", "-"}, true);
            return !run.late;
        }))
        return;
    const auto rows = ParseCsv(run.out);
    ASSERT_EQ(2u, rows.size()) << run.err;
    EXPECT_EQ(std::string(152, 'A'), rows[1][2]);
    EXPECT_EQ("0", rows[1][3]);
}

// A reply whose length field is 1024 or more is not read, but its bytes keep coming (on a
// 9600-baud line a 1024-byte reply takes a second). The next exchange waits until the line has
// been quiet for the gap limit and is not spoilt by that tail. Here the tail is a 68-byte reply
// sent 5 ms a byte (0.34 s), well under the 40 ms gap limit between bytes.
TEST(Lab, ATailStillArrivingDoesNotSpoilTheNextReply) {
    std::string name;
    for (int i = 0; i < 60; ++i) name += "41";
    Launch launch;
    launch.programArgs = {"-a", "1", "--read", "0,0", "--read", "10,10"};
    Outcome run;
    // A byte held up by 25 ms more would leave a pause of 30 ms: still not the line's quiet.
    if (!KeptSchedule("a long reply's tail", [&] {
            run = WithSimulator(Options({"--address", "1", "--name-hex", name, "--fault-param", "0,0", "--length", "1024",
                                         "--gap", "5"}),
                                false, launch);
            return run.latestMicros < 25000;
        }))
        return;
    const std::string badFrame = Cp866("Ошибка 257 - ошибка пакета ") + "\r\n";
    const std::string emfRow = Cp866("Параметр (Z=10h, R=10h):\r\n") +
                               Frames(Request(1, 0x10, 0x10), Reply(1, 0x10, 0x10, 0x10, kEmf)) + FloatData("25.");
    EXPECT_NE(std::string::npos, run.out.find(emfRow)) << "the reading after the tail is whole:\n" << run.out;
    size_t bad = 0;
    for (size_t at = 0; (at = run.out.find(badFrame, at)) != std::string::npos; ++at) ++bad;
    EXPECT_EQ(2u, bad) << "the two long replies, and only they, are bad frames:\n" << run.out;
}

// What a device server's opening found is said once in --verbose, as what it is: a server that
// answered other line settings than asked, one that refused the COM-PORT-OPTION, one that did
// not go into binary mode. Nothing for a server that took everything, nor for one that never
// negotiated at all (and so was never used).
TEST(Network, TheDeviceServersNotesSayWhatItFoundOnce) {
    const std::string otherSettings = Cp866(
        "Сервер порта не принимает настройку линии (RFC 2217): она работает так, как настроена на сервере\r\n");
    const std::string comPortRefused = Cp866(
        "Сервер порта отказался от COM-PORT-OPTION (RFC 2217): линия работает так, как настроена на сервере\r\n");
    const std::string noBinary = Cp866("Сервер порта не перешёл в двоичный режим Telnet (RFC 856)\r\n");
    const auto serving = [](telnet_server::Manner manner, bool otherParity, bool refusesBinary) {
        telnet_server::Script script;
        script.manner = manner;
        script.reply = Reply(1, 0x10, 0x10, 0x10, kEmf);
        script.otherParity = otherParity;
        script.refusesBinary = refusesBinary;
        return script;
    };
    using telnet_server::Manner;
    struct Case {
        const char* what;
        telnet_server::Script script;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"takes everything", serving(Manner::Agrees, false, false), {}},
        {"never negotiates", serving(Manner::Silent, false, false), {}},
        {"answers another parity", serving(Manner::Agrees, true, false), {otherSettings}},
        {"refuses the COM-PORT-OPTION", serving(Manner::RefusesComPort, false, false), {comPortRefused}},
        {"refuses binary mode", serving(Manner::Agrees, false, true), {noBinary}},
        {"refuses the COM-PORT-OPTION and binary mode", serving(Manner::RefusesComPort, false, true),
         {comPortRefused, noBinary}},
    };
    for (const Case& c : cases) {
        telnet_server::Seen seen;
        std::atomic<bool> done{false};
        TestServer server;
        server.Serve([&](int listener) { telnet_server::ServeTelnet(listener, c.script, seen, done); });
        const Outcome run =
            Execute({TRIVELON_PATH, "--port", "rfc2217://127.0.0.1:" + std::to_string(server.Port()), "-a", "1", "--read",
                     "10,10", "--watch", "0", "--count", "3", "--verbose"});
        done = true;
        for (const std::string& note : {otherSettings, comPortRefused, noBinary}) {
            size_t said = 0;
            for (size_t at = 0; (at = run.out.find(note, at)) != std::string::npos; ++at) ++said;
            const bool expected = std::find(c.notes.begin(), c.notes.end(), note) != c.notes.end();
            EXPECT_EQ(expected ? 1u : 0u, said) << c.what << "\n" << run.out;
        }
    }
}

// The same tail without a pause in it: the instrument at address 0 answers the search with a
// frame whose length field says 1024 and sends all of it, 1028 bytes back to back at 19200
// baud (0.54 s, a byte every 0.52 ms, so an instant with no byte pending is the rule, not the
// exception). The request to address 1 must wait until that tail is over, or its reply is
// lost behind the tail and the search asks all 256 addresses. Twenty runs, each judged only
// when the simulator never paused the line by more than 10 ms (a pause of 40 ms would end
// the tail as far as anyone on the line can tell). The search asks with a 100 ms window, so a
// run that misses the instrument ends in 26 s, not 51; a reply to it needs 7 ms of that.
TEST(Lab, ATailStillArrivingWithoutAPauseHidesNoInstrument) {
    Launch launch;
    launch.paced = true;
    launch.programArgs = {"--timeout", "100"};
    const std::vector<std::string> options = Options({"--address", "0", "--address", "1", "--baud", "19200",
                                                      "--fault-param", "0@0,0", "--length", "1024",
                                                      "--fill-to-length"});
    for (int k = 1; k <= 20; ++k) {
        Outcome run;
        if (!KeptSchedule("a continuous tail, run " + std::to_string(k), [&] {
                run = WithSimulator(options, false, launch);
                return !run.late;
            }))
            return;
        // Given an option, the dialogue ends without its key prompt.
        ASSERT_EQ(kSearch + "." + Found(1) + Rows(1), run.out) << "run " << k;
        EXPECT_EQ(0, run.exitCode);
    }
}
