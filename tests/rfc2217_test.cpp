// Exchanges with a device server that speaks Telnet with the COM-PORT-OPTION (rfc2217://), a
// scripted one on a thread of the test, written from the Telnet rules independently of the
// program's own Telnet code.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/instrument_link.h"
#include "platform/network_port.h"
#include "tests/pty_instrument.h"
#include "tests/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr unsigned char BINARY = 0, SGA = 3, COM_PORT = 44;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The reply a device server sends on the wire for a frame: FFh doubled, and, when asked, Telnet
// commands in the middle (a NOP, a modem-state notification, an option request).
Bytes OnTheWire(const Bytes& frame, bool commandsInside) {
    Bytes wire;
    for (size_t i = 0; i < frame.size(); ++i) {
        if (commandsInside && i == 3) wire.insert(wire.end(), {IAC, 241});                               // NOP
        if (commandsInside && i == 6) wire.insert(wire.end(), {IAC, SB, COM_PORT, 107, 0x30, IAC, SE});  // NOTIFY-MODEMSTATE
        if (commandsInside && i == 9) wire.insert(wire.end(), {IAC, DO, 1});                             // DO ECHO: refused
        wire.push_back(frame[i]);
        if (frame[i] == 0xFF) wire.push_back(0xFF);
    }
    return wire;
}

// EMF 1.0 (00 00 80 3F): the reply a server holds back.
const Bytes kFirstEmf = WithChecksum({0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x10, 0x00, 0x00, 0x80, 0x3F, 0x00});

// What the server saw: the COM-PORT commands (command, value) and the data bytes, in order.
struct Seen {
    std::mutex mutex;
    std::vector<Bytes> commands;  // each: command byte, then its value
    std::vector<size_t> purgedAfter;  // for each purge, how many data bytes had come before it
    Bytes data;
    int connections = 0;
};

enum class Manner {
    Agrees,          // takes the COM-PORT-OPTION and answers each setting
    Chatters,        // agrees, then answers a request with Telnet commands that never end
    RefusesComPort,  // DONT COM-PORT-OPTION: a Telnet port with its own line settings
    Silent,          // takes the connection and never says a thing
    HoldsTheFirstReply,  // keeps the first request's reply (another value) until the next
                         // request, and drops it at a purge of its receive buffer
};

// Serves clients one after another until done: negotiates as told, answers every request of
// 8 data bytes with reply (on the wire as OnTheWire gives it).
void ServeTelnet(int listener, Manner manner, const Bytes& reply, bool commandsInside, Seen& seen,
                 std::atomic<bool>& done) {
    while (!done) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) continue;
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        {
            std::lock_guard<std::mutex> lock(seen.mutex);
            ++seen.connections;
        }
        if (manner == Manner::Agrees || manner == Manner::Chatters || manner == Manner::HoldsTheFirstReply)
            Send(client, {IAC, DO, COM_PORT, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA});
        if (manner == Manner::RefusesComPort)
            Send(client, {IAC, DONT, COM_PORT, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA});
        Bytes in;
        Bytes request;
        Bytes held;  // a reply the server has from its line and has not passed on
        int requests = 0;
        for (;;) {
            pollfd c{client, POLLIN, 0};
            if (done || poll(&c, 1, 20) < 0) break;
            if (c.revents == 0) continue;
            unsigned char buffer[512];
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (manner == Manner::Silent) continue;
            in.insert(in.end(), buffer, buffer + n);
            size_t i = 0;
            while (i < in.size()) {
                if (in[i] != IAC) {
                    request.push_back(in[i++]);
                } else if (i + 1 >= in.size()) {
                    break;  // the rest comes with the next read
                } else if (in[i + 1] == IAC) {
                    request.push_back(0xFF);
                    i += 2;
                } else if (in[i + 1] == SB) {
                    size_t end = i + 2;
                    while (end + 1 < in.size() && !(in[end] == IAC && in[end + 1] == SE)) end += in[end] == IAC ? 2 : 1;
                    if (end + 1 >= in.size()) break;
                    Bytes body;
                    for (size_t k = i + 2; k < end; ++k) {
                        body.push_back(in[k]);
                        if (in[k] == IAC) ++k;
                    }
                    i = end + 2;
                    if (body.size() < 2 || body[0] != COM_PORT) continue;
                    const Bytes command(body.begin() + 1, body.end());
                    {
                        std::lock_guard<std::mutex> lock(seen.mutex);
                        seen.commands.push_back(command);
                    }
                    if (command == Bytes{12, 1}) {
                        held.clear();
                        std::lock_guard<std::mutex> lock(seen.mutex);
                        seen.purgedAfter.push_back(seen.data.size() + request.size());
                    }
                    // A line without DTR and RTS leaves those unanswered, as real servers may.
                    if (command[0] == 5 && command.size() == 2 && (command[1] == 9 || command[1] == 12)) continue;
                    Bytes answer{IAC, SB, COM_PORT, static_cast<unsigned char>(command[0] + 100)};
                    for (size_t k = 1; k < command.size(); ++k) {
                        answer.push_back(command[k]);
                        if (command[k] == IAC) answer.push_back(IAC);
                    }
                    answer.insert(answer.end(), {IAC, SE});
                    Send(client, answer);
                } else if (in[i + 1] == WILL || in[i + 1] == WONT || in[i + 1] == DO || in[i + 1] == DONT) {
                    if (i + 2 >= in.size()) break;
                    i += 3;
                } else {
                    i += 2;
                }
            }
            in.erase(in.begin(), in.begin() + static_cast<long>(i));
            while (request.size() >= 8) {
                {
                    std::lock_guard<std::mutex> lock(seen.mutex);
                    seen.data.insert(seen.data.end(), request.begin(), request.begin() + 8);
                }
                request.erase(request.begin(), request.begin() + 8);
                if (manner == Manner::Chatters) {
                    const Bytes nops(512, 0);
                    Bytes chatter;
                    for (size_t k = 0; k < nops.size(); k += 2) chatter.insert(chatter.end(), {IAC, 241});
                    while (!done && send(client, chatter.data(), chatter.size(), MSG_NOSIGNAL) > 0) {
                    }
                    break;
                }
                if (manner == Manner::HoldsTheFirstReply && ++requests == 1) {
                    held = OnTheWire(kFirstEmf, false);
                    continue;
                }
                if (!held.empty()) Send(client, held);
                held.clear();
                if (!reply.empty()) Send(client, OnTheWire(reply, commandsInside));
                // No instrument, a server that tells of its line's modem state all the same.
                if (reply.empty() && commandsInside) Send(client, {IAC, SB, COM_PORT, 107, 0x30, IAC, SE, IAC, 241});
            }
        }
        close(client);
    }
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
        server.Serve([&](int listener) { ServeTelnet(listener, Manner::Agrees, kLargestEmf, commandsInside, seen, done); });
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
    server.Serve([&](int listener) { ServeTelnet(listener, Manner::Agrees, replyAndTail, false, seen, done); });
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
    server.Serve([&](int listener) { ServeTelnet(listener, Manner::HoldsTheFirstReply, kLargestEmf, false, seen, done); });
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
    server.Serve([&](int listener) { ServeTelnet(listener, Manner::Agrees, Bytes{}, true, seen, done); });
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
    server.Serve([&](int listener) { ServeTelnet(listener, Manner::Chatters, kLargestEmf, false, seen, done); });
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
    server.Serve([&](int listener) { ServeTelnet(listener, Manner::RefusesComPort, kLargestEmf, false, seen, done); });
    InstrumentLink link;
    EXPECT_EQ(RESULT_OK, ExchangeEmf(link, Url(server.Port())));
    EXPECT_FALSE(NetworkLineSettingsTaken());
    DropTheKeptConnection(link);
    done = true;
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_TRUE(seen.commands.empty()) << "no settings sent to a server that refused them";
}

TEST(Rfc2217, AServerThatNeverNegotiatesIsAPortErrorWithinASecond) {
    Seen seen;
    std::atomic<bool> done{false};
    TestServer server;
    server.Serve([&](int listener) { ServeTelnet(listener, Manner::Silent, kLargestEmf, false, seen, done); });
    InstrumentLink link;
    const auto start = Clock::now();
    EXPECT_EQ(RESULT_PORT_ERROR, ExchangeEmf(link, Url(server.Port())));
    const long long ms = MsSince(start);
    done = true;
    EXPECT_GE(ms, 900) << "the opening was waited for";
    EXPECT_LT(ms, 1500) << "the opening is bounded";
}

}  // namespace
