// Exchanges with a device server that speaks Telnet with the COM-PORT-OPTION (rfc2217://), a
// scripted one on a thread of the test, written from the Telnet rules independently of the
// program's own Telnet code.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/instrument_link.h"
#include "port/network_port.h"
#include "tests/pty_instrument.h"
#include "tests/schedule.h"
#include "tests/telnet_server.h"
#include "tests/test_server.h"

namespace {

using namespace telnet_server;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Script Serving(Manner manner, const Bytes& reply, bool commandsInside = false) {
    Script script;
    script.manner = manner;
    script.reply = reply;
    script.commandsInside = commandsInside;
    return script;
}

std::string Url(int port) { return "rfc2217://127.0.0.1:" + std::to_string(port); }

// EMF 3.4028235e+38, the largest single-precision value: its bytes are FF FF 7F 7F.
const Bytes kLargestEmf = WithChecksum({0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x10, 0xFF, 0xFF, 0x7F, 0x7F, 0x00});
const Bytes kEmfRequest = WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x10});

int ExchangeEmf(InstrumentLink& link, const std::string& url) {
    std::snprintf(link.portName, sizeof link.portName, "%s", url.c_str());
    return link.Exchange(1, OP_READ, 0x10, 0x10, 0);
}

// Ends the connection the program keeps: an exchange with a port nobody listens on takes its
// place, so the server sees the client go and the next test starts with no connection.
void DropTheKeptConnection(InstrumentLink& link) { ExchangeEmf(link, "rfc2217://127.0.0.1:1"); }

// The data bytes of two EMF requests, as the server sees them after two exchanges.
Bytes TwoEmfRequests() {
    Bytes two = kEmfRequest;
    two.insert(two.end(), kEmfRequest.begin(), kEmfRequest.end());
    return two;
}

TEST(Rfc2217, TheLineIsSetAndFFhTravelsDoubledAndCommandsAreTakenOutOfTheReply) {
    for (const bool commandsInside : {false, true}) {
        Seen seen;
        std::atomic<bool> done{false};
        TestServer server;
        server.Serve([&](int listener) { ServeTelnet(listener, Serving(Manner::Agrees, kLargestEmf, commandsInside), seen, done); });
        InstrumentLink link;
        EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port()))) << commandsInside;
        EXPECT_EQ(kLargestEmf, Bytes(link.rxFrame, link.rxFrame + link.rxLength)) << commandsInside;
        EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port()))) << commandsInside << ": the second exchange";
        DropTheKeptConnection(link);
        done = true;
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(1, seen.connections) << "one connection, negotiated once";
        const std::vector<Bytes> lineSettings{{1, 0x00, 0x00, 0x25, 0x80}, {2, 8}, {3, 1}, {4, 1}, {5, 1}, {5, 9}, {5, 12}};
        ASSERT_GE(seen.commands.size(), lineSettings.size());
        EXPECT_EQ(lineSettings, std::vector<Bytes>(seen.commands.begin(), seen.commands.begin() + 7))
            << "9600 baud, 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS off";
        ASSERT_EQ(8u, seen.commands.size()) << "the settings, a purge before the new connection's first request, "
                                               "and none after an exchange that went well";
        EXPECT_EQ((Bytes{12, 1}), seen.commands[7]) << "the server's receive buffer purged";
        EXPECT_EQ(std::vector<size_t>{0}, seen.purgedAfter) << "before the first request";
        EXPECT_EQ(TwoEmfRequests(), seen.data);
    }
}

// A reply followed by stray bytes (a line's noise, a late tail): they wait in the connection,
// and before the next request the server's receive buffer is purged again.
TEST(Rfc2217, StaleBytesGetTheServersBufferPurgedBeforeTheNextRequest) {
    Bytes replyAndTail = kLargestEmf;  // outlives the server's thread, which reads it
    replyAndTail.insert(replyAndTail.end(), {0x41, 0x42});
    Seen seen;
    std::atomic<bool> done{false};
    TestServer server;
    server.Serve([&](int listener) { ServeTelnet(listener, Serving(Manner::Agrees, replyAndTail, false), seen, done); });
    InstrumentLink link;
    EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port())));
    EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port()))) << "the tail dropped, the reply whole";
    DropTheKeptConnection(link);
    done = true;
    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_EQ(9u, seen.commands.size()) << "the line's 7 settings, the new connection's purge and one after the tail";
    EXPECT_EQ((Bytes{12, 1}), seen.commands[8]) << "the server's receive buffer purged";
    EXPECT_EQ((std::vector<size_t>{0, 8}), seen.purgedAfter) << "each before its request";
    EXPECT_EQ(TwoEmfRequests(), seen.data) << "the purge went before the second request";
}

// A reply the server still holds when the read's window has passed (it came late off its line)
// must not be taken for the next request's: after a read that ended short, the server's
// receive buffer is purged before the next request, and the next reply is its own.
TEST(Rfc2217, AReplyHeldInTheServerPastTheWindowIsPurgedNotTakenForTheNext) {
    Seen seen;
    std::atomic<bool> done{false};
    TestServer server;
    server.Serve([&](int listener) { ServeTelnet(listener, Serving(Manner::HoldsTheFirstReply, kLargestEmf, false), seen, done); });
    InstrumentLink link;
    EXPECT_EQ(RESULT_NO_REPLY, ExchangeEmf(link, Url(server.Port()))) << "the first reply held back";
    EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port())));
    EXPECT_EQ(kLargestEmf, Bytes(link.rxFrame, link.rxFrame + link.rxLength)) << "the second request's own reply";
    DropTheKeptConnection(link);
    done = true;
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(9u, seen.commands.size()) << "the settings and a purge before each request";
    EXPECT_EQ((std::vector<size_t>{0, 8}), seen.purgedAfter) << "each before its request";
}

// Behind the server, no instrument answers: the only bytes that come are the server's own
// commands (a modem state, a NOP). That is no reply, not a bad frame: commands never take the
// place of bytes that did not arrive.
TEST(Rfc2217, OnlyTheServersCommandsAreNoReply) {
    Seen seen;
    std::atomic<bool> done{false};
    TestServer server;
    server.Serve([&](int listener) { ServeTelnet(listener, Serving(Manner::Agrees, Bytes{}, true), seen, done); });
    InstrumentLink link;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(RESULT_NO_REPLY, ExchangeEmf(link, Url(server.Port()))) << i;
        EXPECT_EQ(0, link.rxLength) << i;
        EXPECT_EQ(Bytes(16, 0), Bytes(link.rxFrame, link.rxFrame + 16)) << i;
    }
    DropTheKeptConnection(link);
    done = true;
}

// A server that answers with Telnet commands that never end (NOP after NOP): they are no data,
// and the read ends with its window all the same.
TEST(Rfc2217, EndlessCommandsDoNotHoldTheRead) {
    Seen seen;
    std::atomic<bool> done{false};
    TestServer server;
    server.Serve([&](int listener) { ServeTelnet(listener, Serving(Manner::Chatters, kLargestEmf, false), seen, done); });
    InstrumentLink link;
    const auto start = Clock::now();
    const int result = ExchangeEmf(link, Url(server.Port()));
    const long long ms = MsSince(start);
    done = true;
    EXPECT_EQ(RESULT_NO_REPLY, result);
    EXPECT_LT(ms, 3000) << "the window ends the read; the wait for quiet is bounded too";
    DropTheKeptConnection(link);
}

TEST(Rfc2217, AServerRefusingTheComPortOptionIsUsedWithItsOwnLineSettings) {
    Seen seen;
    std::atomic<bool> done{false};
    TestServer server;
    server.Serve([&](int listener) { ServeTelnet(listener, Serving(Manner::RefusesComPort, kLargestEmf, false), seen, done); });
    InstrumentLink link;
    EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port())));
    EXPECT_EQ(NETWORK_NOTE_COM_PORT_REFUSED, NetworkNotes()) << "its line is as configured, and nothing else to say";
    DropTheKeptConnection(link);
    done = true;
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_TRUE(seen.commands.empty()) << "no settings sent to a server that refused them";
}

TEST(Rfc2217, AServerThatNeverNegotiatesIsAPortErrorWithinASecond) {
    Seen seen;
    std::atomic<bool> done{false};
    TestServer server;
    server.Serve([&](int listener) { ServeTelnet(listener, Serving(Manner::Silent, kLargestEmf, false), seen, done); });
    InstrumentLink link;
    const auto start = Clock::now();
    EXPECT_EQ(RESULT_PORT_ERROR, ExchangeEmf(link, Url(server.Port())));
    const long long ms = MsSince(start);
    done = true;
    EXPECT_GE(ms, 900) << "the opening was waited for";
    EXPECT_LT(ms, 1500) << "the opening is bounded";
}

}  // namespace

namespace {

// Waits, 10 s at most, for the server's thread to reach a state.
void WaitFor(const std::atomic<bool>& state) {
    for (int i = 0; i < 2000 && !state; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A server without SUPPRESS-GO-AHEAD (an IAC GA after each reply, as RFC 854 and 858 have it),
// and one that tells of its line's modem state every 30 ms: their commands say nothing of the
// line, so no exchange waits for them to stop, and the server's buffer is purged only before the
// new connection's first request.
TEST(Rfc2217, TheServersCommandsDoNotMakeTheLineBusy) {
    struct Case {
        const char* what;
        bool refusesSga;
        int notifyEveryMs;
    };
    for (const Case& c : {Case{"GA after each reply", true, 0}, Case{"modem state every 30 ms", false, 30}}) {
        Script script = Serving(Manner::Agrees, kLargestEmf);
        script.refusesSga = c.refusesSga;
        script.notifyEveryMs = c.notifyEveryMs;
        Seen seen;
        std::atomic<bool> done{false};
        TestServer server;
        server.Serve([&](int listener) { ServeTelnet(listener, script, seen, done); });
        InstrumentLink link;
        EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port()))) << c.what;
        const auto start = Clock::now();
        for (int i = 0; i < 10; ++i) EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port()))) << c.what << " " << i;
        const long long ms = MsSince(start);
        DropTheKeptConnection(link);
        done = true;
        // One wait for a quiet line alone is 140 ms, and the 1.1 s bound with a notice every 30 ms.
        EXPECT_LT(ms, 1000) << c.what << ": ten exchanges that waited for nothing";
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(std::vector<size_t>{0}, seen.purgedAfter) << c.what << ": the new connection's purge, and no other";
        EXPECT_EQ(1, seen.connections) << c.what;
    }
}

// A subnegotiation whose end never comes (IAC SB ... without IAC SE) after the first reply: the
// replies after it go into it, up to its bound; after two such exchanges in a row the connection
// is made again, and the readings come back, also from a server that refused the COM-PORT-OPTION
// (whose answers to a purge would otherwise end it).
TEST(Rfc2217, ASubnegotiationWithoutItsEndCostsTwoExchangesAtMost) {
    struct Case {
        const char* what;
        Manner manner;
        Bytes unended;
    };
    const Case cases[] = {
        {"a modem state without its end", Manner::Agrees, {IAC, SB, COM_PORT, 107, 0x30}},
        {"the same from a server without the COM-PORT-OPTION", Manner::RefusesComPort, {IAC, SB, COM_PORT, 107, 0x30}},
        {"another option's, bounded at 1 KiB", Manner::RefusesComPort, {IAC, SB, 24, 0}},
    };
    for (const Case& c : cases) {
        Script script = Serving(c.manner, kLargestEmf);
        script.afterFirstReply = c.unended;
        Seen seen;
        std::atomic<bool> done{false};
        TestServer server;
        server.Serve([&](int listener) { ServeTelnet(listener, script, seen, done); });
        InstrumentLink link;
        EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port()))) << c.what;
        int lost = 0;
        while (lost < 6 && ExchangeEmf(link, Url(server.Port())) != RESULT_OK) ++lost;
        EXPECT_LE(lost, 2) << c.what;
        EXPECT_EQ(kLargestEmf, Bytes(link.rxFrame, link.rxFrame + link.rxLength)) << c.what;
        EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port()))) << c.what << ": and the next";
        DropTheKeptConnection(link);
        done = true;
    }
}

// A Synch in the middle of a reply: IAC in the stream, DM sent as urgent data (RFC 854). The DM
// is read in the stream, where it is a command without effect: no byte of the reply goes.
TEST(Rfc2217, ASynchInTheMiddleOfAReplyTakesNoByteOut) {
    Script script = Serving(Manner::Agrees, kLargestEmf);
    script.synchInReply = true;
    Seen seen;
    std::atomic<bool> done{false};
    TestServer server;
    server.Serve([&](int listener) { ServeTelnet(listener, script, seen, done); });
    InstrumentLink link;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port()))) << i;
        EXPECT_EQ(kLargestEmf, Bytes(link.rxFrame, link.rxFrame + link.rxLength)) << i;
    }
    DropTheKeptConnection(link);
    done = true;
}

// A server that refuses BINARY sends its data as the NVT does, each CR as CR NUL. The instrument
// at address 13 (0Dh) has a CR in every reply, here followed by a data byte 00: the reading
// comes back whole, and the server is noted as not being in binary mode (and nothing else).
TEST(Rfc2217, AServerRefusingBinarySendsCrNulWhichIsReadAsCr) {
    const Bytes reply = WithChecksum({0x00, 0x0D, 0x09, 0x00, 0x10, 0x10, 0x10, 0x0D, 0x00, 0x80, 0x3F, 0x00});
    Script script = Serving(Manner::Agrees, reply);
    script.refusesBinary = true;
    Seen seen;
    std::atomic<bool> done{false};
    TestServer server;
    server.Serve([&](int listener) { ServeTelnet(listener, script, seen, done); });
    InstrumentLink link;
    std::snprintf(link.portName, sizeof link.portName, "%s", Url(server.Port()).c_str());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(RESULT_OK, link.Exchange(13, OP_READ, 0x10, 0x10, 0)) << i;
        EXPECT_EQ(reply, Bytes(link.rxFrame, link.rxFrame + link.rxLength)) << i;
    }
    EXPECT_EQ(NETWORK_NOTE_BINARY_REFUSED, NetworkNotes());
    DropTheKeptConnection(link);
    done = true;
}

// FLOWCONTROL-SUSPEND: nothing goes to the server until its FLOWCONTROL-RESUME. A server that
// resumes within the window gets the request then; one that stays suspended past it makes the
// exchange a port error, the connection is kept, and the next exchange waits again.
TEST(Rfc2217, NothingIsSentWhileTheServerHasFlowSuspended) {
    {
        Script script = Serving(Manner::Agrees, kLargestEmf);
        script.suspends = true;
        script.resumeAfterMs = 100;  // the window is 200 ms
        std::unique_ptr<Seen> seen;
        int result = -1;
        // The server's resumption must fall well inside the window for the run to say anything.
        if (!KeptSchedule("a resumption 100 ms after the suspension", [&] {
                seen = std::make_unique<Seen>();
                std::atomic<bool> done{false};
                TestServer server;
                server.Serve([&](int listener) { ServeTelnet(listener, script, *seen, done); });
                InstrumentLink link;
                result = ExchangeEmf(link, Url(server.Port()));
                DropTheKeptConnection(link);
                done = true;
                return seen->resumedAfterMs >= 0 && seen->resumedAfterMs < 150;
            }))
            return;
        EXPECT_EQ(RESULT_OK, result);
        std::lock_guard<std::mutex> lock(seen->mutex);
        EXPECT_FALSE(seen->dataWhileSuspended) << "the request went before the server resumed";
        EXPECT_EQ(kEmfRequest, seen->data);
    }
    {
        Seen seen;
        std::atomic<bool> resume{false};
        Script script = Serving(Manner::Agrees, kLargestEmf);
        script.suspends = true;
        script.resume = &resume;
        std::atomic<bool> done{false};
        TestServer server;
        server.Serve([&](int listener) { ServeTelnet(listener, script, seen, done); });
        InstrumentLink link;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(RESULT_PORT_ERROR, ExchangeEmf(link, Url(server.Port()))) << i;
        resume = true;
        WaitFor(seen.resumed);
        EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port())));
        DropTheKeptConnection(link);
        done = true;
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_FALSE(seen.dataWhileSuspended);
        EXPECT_EQ(kEmfRequest, seen.data) << "only the request made after the resumption";
        EXPECT_EQ(1, seen.connections) << "the suspended connection was kept";
    }
}

// A suspension that comes after the exchange began (here in the wait for a quiet line that
// follows a bad reply, 60 ms into its 140 ms) holds the request back: past the window that is
// a port error, as when it came before, never "no reply" for a request that never went. A run
// whose server sent the suspension only after the request had come is run again.
TEST(Rfc2217, ASuspensionThatHoldsTheRequestBackIsAPortError) {
    std::unique_ptr<Seen> seen;
    int first = -1, second = -1;
    if (!KeptSchedule("a suspension 60 ms into the wait for a quiet line", [&] {
            seen = std::make_unique<Seen>();
            Script script =
                Serving(Manner::Agrees, WithChecksum({0x00, 0x02, 0x09, 0x00, 0x10, 0x10, 0x10, 0, 0, 0x80, 0x3F, 0}));
            script.afterFirstReply = {IAC, SB, COM_PORT, 108, IAC, SE};  // FLOWCONTROL-SUSPEND, never resumed
            script.afterFirstReplyMs = 60;
            std::atomic<bool> done{false};
            TestServer server;
            server.Serve([&](int listener) { ServeTelnet(listener, script, *seen, done); });
            InstrumentLink link;
            first = ExchangeEmf(link, Url(server.Port()));
            second = ExchangeEmf(link, Url(server.Port()));
            DropTheKeptConnection(link);
            done = true;
            const long long before = seen->dataBeforeAfterFirstReply;
            return before >= 0 && before <= static_cast<long long>(kEmfRequest.size());
        }))
        return;
    EXPECT_EQ(RESULT_BAD_FRAME, first) << "another address answers";
    EXPECT_EQ(RESULT_PORT_ERROR, second);
    std::lock_guard<std::mutex> lock(seen->mutex);
    EXPECT_EQ(kEmfRequest, seen->data) << "only the first request went";
}

}  // namespace
