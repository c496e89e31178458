// Exchanges with a serial device server over TCP on the loopback: a scripted server on a
// thread of the test plays the device server, one connection at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/instrument_link.h"
#include "platform/resolver.h"
#include "platform/serial_port.h"
#include "tests/pty_instrument.h"
#include "tests/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

const Bytes kNameReply = WithChecksum({0x00, 0x01, 0x07, 0x00, 0x10, 0x00, 0x00, 'p', 'H', '1'});

std::string Url(const std::string& host, int port) { return "tcp://" + host + ":" + std::to_string(port); }

int ExchangeName(InstrumentLink& link, const std::string& url) {
    std::snprintf(link.portName, sizeof link.portName, "%s", url.c_str());
    return link.Exchange(1, OP_READ, 0, 0, 0);
}

// Waits, 10 s at most, for a state: a server's thread for the test, or the test for its server.
void WaitFor(const std::atomic<bool>& state) {
    for (int i = 0; i < 2000 && !state; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(Tcp, AnswersOverEveryFormOfAddressOnOneConnection) {
    struct Case {
        int family;
        const char* host;
    };
    for (const Case& c : {Case{AF_INET, "127.0.0.1"}, Case{AF_INET6, "[::1]"}, Case{AF_INET, "localhost"}}) {
        std::atomic<int> connections{0};  // before the server, whose end joins its thread
        std::atomic<bool> done{false};
        TestServer server(c.family);
        // Takes every client that comes, one after another, and answers all it asks: a
        // program that connected afresh for each exchange would be served and counted.
        server.Serve([&connections, &done](int listener) {
            while (!done) {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 20) != 1) continue;
                const int client = accept(listener, nullptr, nullptr);
                if (client < 0) continue;
                ++connections;
                while (ReadRequest(client)) Send(client, kNameReply);
                close(client);
            }
        });
        InstrumentLink link;
        const std::string url = Url(c.host, server.Port());
        EXPECT_EQ(RESULT_OK, ExchangeName(link, url)) << url;
        EXPECT_EQ(kNameReply, Bytes(link.rxFrame, link.rxFrame + link.rxLength)) << url;
        EXPECT_EQ(RESULT_OK, ExchangeName(link, url)) << url << ": the second exchange";
        EXPECT_EQ(RESULT_OK, ExchangeName(link, url)) << url << ": the third exchange";
        link.portName[0] = '\0';  // lets the kept connection go with the next address
        LastReading.textReady = 0;
        ExchangeName(link, Url(c.host, 1));  // nothing listens on port 1: this also drops the old one
        EXPECT_EQ(1, connections.load()) << url << ": one connection serves every exchange";
        done = true;
    }
}

TEST(Tcp, NothingListeningIsAPortErrorAtOnce) {
    int port;
    {
        TestServer closed;  // a port that was free a moment ago, and is closed again
        port = closed.Port();
    }
    InstrumentLink link;
    const auto start = Clock::now();
    EXPECT_EQ(RESULT_PORT_ERROR, ExchangeName(link, Url("127.0.0.1", port)));
    EXPECT_LT(MsSince(start), 1000);
}

// A device server that is switched on but too busy to take a client: its listener's queue is
// full, so the connection is never made (the system drops the attempts, and would retry them
// for minutes). The connect bound makes it a port error within a second.
TEST(Tcp, AServerThatNeverAcceptsIsAPortErrorWithinASecond) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 0));
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Clients that nobody accepts, until one of them is not let in.
    std::vector<int> waiting;
    bool full = false;
    for (int i = 0; i < 16 && !full; ++i) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd p{client, POLLOUT, 0};
        full = poll(&p, 1, 100) == 0;
        waiting.push_back(client);
    }
    ASSERT_TRUE(full) << "the listener's queue never filled";

    InstrumentLink link;
    const auto start = Clock::now();
    EXPECT_EQ(RESULT_PORT_ERROR, ExchangeName(link, Url("127.0.0.1", ntohs(address.sin_port))));
    EXPECT_LT(MsSince(start), 1000);
    for (const int client : waiting) close(client);
    close(listener);
}

// A name service that never answers: the lookup is given up on, and the exchange is a port
// error within a second. The lookup that was left waits until the test lets it go.
std::atomic<bool> lookupReleased{false};
std::atomic<int> lookupsStarted{0};

bool NeverAnswers(const char*, const char*, ResolvedHost&) {
    ++lookupsStarted;
    for (int i = 0; i < 10000 && !lookupReleased; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
}

TEST(Tcp, ANameThatIsNeverResolvedIsAPortErrorWithinASecond) {
    lookupReleased = false;
    lookupsStarted = 0;
    SetHostLookup(NeverAnswers);
    InstrumentLink link;
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second waits on the lookup left running
        const auto start = Clock::now();
        EXPECT_EQ(RESULT_PORT_ERROR, ExchangeName(link, "tcp://instrument.lab.invalid:4001")) << attempt;
        EXPECT_LT(MsSince(start), 1000) << attempt;
    }
    EXPECT_EQ(1, lookupsStarted.load()) << "a hung name service costs one thread, not one per exchange";
    lookupReleased = true;
    SetHostLookup(nullptr);
}

// A device server that takes the connection and never says anything: the read ends with the
// window, and the exchange is "no reply".
TEST(Tcp, AServerThatNeverAnswersIsNoReplyAtTheWindow) {
    std::atomic<bool> done{false};
    TestServer server;
    server.Serve([&done](int listener) {
        const int client = AcceptClient(listener);
        ReadRequest(client);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        close(client);
    });
    InstrumentLink link;
    const auto start = Clock::now();
    EXPECT_EQ(RESULT_NO_REPLY, ExchangeName(link, Url("127.0.0.1", server.Port())));
    const long long ms = MsSince(start);
    EXPECT_GE(ms, SERIAL_READ_TOTAL_MS - 5);
    EXPECT_LT(ms, SERIAL_READ_TOTAL_MS + 150) << "the read ends with its window";
    done = true;
}

TEST(Tcp, AConnectionResetMidReplyEndsThatReadAndTheNextExchangeConnectsAgain) {
    TestServer server;
    server.Serve([](int listener) {
        const int first = AcceptClient(listener);
        ReadRequest(first);
        Send(first, Bytes(kNameReply.begin(), kNameReply.begin() + 6));
        const linger reset{1, 0};  // closing now sends a reset, not an orderly end
        setsockopt(first, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(first);
        const int second = AcceptClient(listener);
        if (ReadRequest(second)) Send(second, kNameReply);
        close(second);
    });
    InstrumentLink link;
    const std::string url = Url("127.0.0.1", server.Port());
    const auto start = Clock::now();
    const int cut = ExchangeName(link, url);
    // The bytes that came are judged; a reset that threw them away left none: a port error.
    EXPECT_TRUE(cut == RESULT_BAD_FRAME || cut == RESULT_PORT_ERROR) << cut;
    EXPECT_LT(MsSince(start), 1000) << "the reset ends the read; it does not wait for more";
    EXPECT_EQ(RESULT_OK, ExchangeName(link, url));
}

// A connection that ends before any byte of the reply came is a port error, wherever the
// exchange finds it: in the wait for the line to fall quiet (after a reply cut short), or in
// the read, closed or reset instead of a reply. The next exchange connects again.
TEST(Tcp, AConnectionEndedBeforeTheReplyIsAPortErrorWhereverItIsFound) {
    enum class End { DuringTheWaitForQuiet, ClosedInsteadOfTheReply, ResetInsteadOfTheReply };
    struct Case {
        const char* what;
        End end;
        int first;  // the result of the exchange before
    };
    const Case cases[] = {
        {"closed while the line is waited on to fall quiet", End::DuringTheWaitForQuiet, RESULT_BAD_FRAME},
        {"closed instead of the reply", End::ClosedInsteadOfTheReply, RESULT_OK},
        {"reset instead of the reply", End::ResetInsteadOfTheReply, RESULT_OK},
    };
    for (const Case& c : cases) {
        std::atomic<bool> firstOver{false};
        TestServer server;
        server.Serve([&c, &firstOver](int listener) {
            const int first = AcceptClient(listener);
            ReadRequest(first);
            if (c.end == End::DuringTheWaitForQuiet) {
                // A reply cut short: the next exchange waits for the line to fall quiet (140 ms
                // without a byte), and the connection ends in the middle of that wait, after
                // bytes 10 ms apart for 100 ms.
                Send(first, Bytes(kNameReply.begin(), kNameReply.begin() + 6));
                WaitFor(firstOver);
                for (int i = 0; i < 10; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    Send(first, Bytes{0x55});
                }
            } else {
                Send(first, kNameReply);
                ReadRequest(first);
                if (c.end == End::ResetInsteadOfTheReply) {
                    const linger reset{1, 0};
                    setsockopt(first, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                }
            }
            close(first);
            const int second = AcceptClient(listener);
            if (ReadRequest(second)) Send(second, kNameReply);
            close(second);
        });
        InstrumentLink link;
        const std::string url = Url("127.0.0.1", server.Port());
        EXPECT_EQ(c.first, ExchangeName(link, url)) << c.what;
        firstOver = true;
        EXPECT_EQ(RESULT_PORT_ERROR, ExchangeName(link, url)) << c.what;
        EXPECT_EQ(0, link.rxLength) << c.what;
        EXPECT_EQ(RESULT_OK, ExchangeName(link, url)) << c.what << ": the next exchange connects again";
    }
}

TEST(Tcp, ALateReplyIsNeverTakenForTheNextOne) {
    std::atomic<bool> lateReplySent{false};
    std::atomic<bool> firstOver{false};
    TestServer server;
    server.Serve([&lateReplySent, &firstOver](int listener) {
        const int client = AcceptClient(listener);
        ReadRequest(client);
        // Answers the first request only once its exchange has ended, then the second at once.
        WaitFor(firstOver);
        Send(client, WithChecksum({0x00, 0x01, 0x07, 0x00, 0x10, 0x00, 0x00, 'o', 'l', 'd'}));
        // Sent means received once the client has acknowledged every byte.
        int unacknowledged = 1;
        for (int i = 0; i < 5000 && ioctl(client, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lateReplySent = true;
        if (ReadRequest(client)) Send(client, kNameReply);
        close(client);
    });
    InstrumentLink link;
    const std::string url = Url("127.0.0.1", server.Port());
    EXPECT_EQ(RESULT_NO_REPLY, ExchangeName(link, url));
    firstOver = true;
    WaitFor(lateReplySent);
    EXPECT_EQ(RESULT_OK, ExchangeName(link, url));
    EXPECT_EQ(kNameReply, Bytes(link.rxFrame, link.rxFrame + link.rxLength));
}

}  // namespace

namespace {

// A server that closed the idle connection while a late reply sat unread on it: the next
// exchange finds the connection closed behind those bytes and connects again before it sends,
// instead of sending its request into the closed connection.
TEST(Tcp, AConnectionClosedBehindALateReplyIsMadeAgainBeforeTheRequest) {
    std::atomic<bool> closed{false};
    std::atomic<bool> firstOver{false};
    TestServer server;
    server.Serve([&closed, &firstOver](int listener) {
        const int first = AcceptClient(listener);
        ReadRequest(first);
        WaitFor(firstOver);  // the late reply comes after the first exchange has ended
        Send(first, WithChecksum({0x00, 0x01, 0x07, 0x00, 0x10, 0x00, 0x00, 'o', 'l', 'd'}));
        int unacknowledged = 1;
        for (int i = 0; i < 5000 && ioctl(first, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        shutdown(first, SHUT_RDWR);  // the idle connection goes, the late reply still unread
        closed = true;
        const int second = AcceptClient(listener);
        if (ReadRequest(second)) Send(second, kNameReply);
        close(second);
        close(first);
    });
    InstrumentLink link;
    const std::string url = Url("127.0.0.1", server.Port());
    EXPECT_EQ(RESULT_NO_REPLY, ExchangeName(link, url));
    firstOver = true;
    WaitFor(closed);
    EXPECT_EQ(RESULT_OK, ExchangeName(link, url)) << "one exchange, not two, after the server closed";
    EXPECT_EQ(kNameReply, Bytes(link.rxFrame, link.rxFrame + link.rxLength));
}

// A peer that never stops sending (faster than anyone can read) cannot hold the exchange:
// dropping what is pending is bounded by time, and so is the wait for the line to fall quiet.
TEST(Tcp, APeerThatNeverStopsSendingCannotHoldTheExchange) {
    std::atomic<bool> done{false};
    std::atomic<bool> flooding{false};
    TestServer server;
    server.Serve([&done, &flooding](int listener) {
        const int client = AcceptClient(listener);
        if (client < 0) return;
        if (ReadRequest(client)) Send(client, kNameReply);
        const Bytes noise(65536, 0x55);
        while (!done) {
            const ssize_t n = send(client, noise.data(), noise.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) flooding = true;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        }
        close(client);
    });
    InstrumentLink link;
    const std::string url = Url("127.0.0.1", server.Port());
    EXPECT_EQ(RESULT_OK, ExchangeName(link, url));
    for (int i = 0; i < 5000 && !flooding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    const int result = ExchangeName(link, url);
    const long long ms = MsSince(start);
    done = true;
    EXPECT_NE(RESULT_OK, result) << result;
    EXPECT_GE(ms, 1000) << "it waited for the line to fall quiet; result " << result;
    EXPECT_LT(ms, 3000) << "bounded: 1.1 s of waiting for quiet, then the window";
}

}  // namespace
