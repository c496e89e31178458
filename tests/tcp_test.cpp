// Exchanges with a serial device server over TCP on the loopback: a scripted server on a
// thread of the test plays the device server, one connection at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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
#include "platform/serial_port.h"
#include "port/connection.h"
#include "port/host_lookup.h"
#include "tests/pty_instrument.h"
#include "tests/schedule.h"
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
    // What the closed connection still gave is seen (a scan names its sender by it), and the
    // time the line went unwatched is said: a reply that came then is lost.
    EXPECT_EQ(11, link.staleCount);
    EXPECT_EQ(0x00, link.staleFirst[0]);
    EXPECT_EQ(0x07, link.staleFirst[2]);
    EXPECT_TRUE(link.lineUnwatched);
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

namespace {

// A listener on the loopback (IPv4 or IPv6, on the given port or any) that takes nobody: its
// queue is full, so the system drops every new attempt, as a device server too busy to take
// a client, or an address nobody answers at. Empty() when the queue never filled.
class FullListener {
public:
    FullListener(int family, int port) {
        listener_ = socket(family, SOCK_STREAM, 0);
        sockaddr_storage address{};
        socklen_t length = Address(family, port, address);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 0) != 0) return;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        for (int i = 0; i < 16 && !full_; ++i) {
            const int client = socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(client, reinterpret_cast<sockaddr*>(&address), length);
            pollfd p{client, POLLOUT, 0};
            full_ = poll(&p, 1, 100) == 0;
            waiting_.push_back(client);
        }
    }
    ~FullListener() {
        for (const int client : waiting_) close(client);
        close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool Full() const { return full_; }

private:
    static socklen_t Address(int family, int port, sockaddr_storage& address) {
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            return sizeof *a;
        }
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(static_cast<uint16_t>(port));
        return sizeof *a;
    }

    int listener_ = -1;
    bool full_ = false;
    std::vector<int> waiting_;
};

// /etc/hosts as the test writes it, for the calling thread and the threads it starts (the name
// lookup's): the thread gets a mount namespace of its own (unshare), where the test's file is
// bound over /etc/hosts; the rest of the machine sees nothing of it. Needs root.
class HostsFile {
public:
    explicit HostsFile(const std::string& text) {
        if (geteuid() != 0) {
            missing_ = "needs root for a mount namespace of its own, with its own /etc/hosts";
            return;
        }
        char path[] = "/tmp/trivelon-hosts-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) {
            missing_ = "no temporary file for the hosts file";
            return;
        }
        path_ = path;
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        original_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (!written || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(path_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            missing_ = "cannot bind a hosts file over /etc/hosts in a mount namespace of its own";
            return;
        }
        bound_ = true;
    }
    ~HostsFile() {
        if (bound_) umount("/etc/hosts");
        if (original_ >= 0) {
            setns(original_, CLONE_NEWNS);  // may be refused while other threads run; unbound already
            close(original_);
        }
        if (!path_.empty()) unlink(path_.c_str());
    }
    HostsFile(const HostsFile&) = delete;
    HostsFile& operator=(const HostsFile&) = delete;

    // Why the file could not be put in place, or nullptr.
    const char* Missing() const { return missing_; }

private:
    std::string path_;
    int original_ = -1;
    bool bound_ = false;
    const char* missing_ = nullptr;
};

// A name with two addresses, the first dead: localhost as ::1, where nobody is taken (a full
// queue), then as 127.0.0.1, where the server is. The live address is connected to within the
// connect bound (the dead one gets its share of it, 250 ms, not all), and from then on it goes
// first: each connection dropped and made again costs no share.
TEST(Tcp, EveryAddressOfANameIsTriedAndTheOneThatAnsweredGoesFirstNextTime) {
    HostsFile hosts("::1 localhost\n127.0.0.1 localhost\n");
    if (hosts.Missing() != nullptr) GTEST_SKIP() << hosts.Missing();
    ResolvedHost order;
    if (!ResolveHostNow("localhost", "4001", false, order) || order.count != 2 || order.addresses[0].family != AF_INET6)
        GTEST_SKIP() << "the name service does not give localhost as ::1 first, then 127.0.0.1";

    std::atomic<int> connections{0};
    std::atomic<bool> done{false};
    TestServer server;
    FullListener dead(AF_INET6, server.Port());
    if (!dead.Full()) GTEST_SKIP() << "the queue of a listener on [::1] never filled";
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
    const std::string url = Url("localhost", server.Port());
    const auto dropTheConnection = [&link] {
        link.portName[0] = '\0';
        ExchangeName(link, Url("127.0.0.1", 1));  // nothing listens on port 1: the kept connection goes
    };
    EXPECT_EQ(RESULT_OK, ExchangeName(link, url)) << "the second address, after the first one's share";
    long long ms = 0;
    for (int i = 0; i < 3; ++i) {
        dropTheConnection();
        const auto start = Clock::now();
        EXPECT_EQ(RESULT_OK, ExchangeName(link, url)) << i;
        ms += MsSince(start);
    }
    dropTheConnection();
    done = true;
    EXPECT_EQ(4, connections.load());
    EXPECT_LT(ms, 500) << "three connections made again, none waiting 250 ms for the dead address";
}

// No loopback has a round trip worth measuring, so the system's measure is put in place: 300 ms
// there and back. The window is then the line's 200 ms plus that: a reply the server sends
// 330 ms after the request is read.
SocketRoundTrip ThreeHundredMs(Socket&) { return {300000, 300000}; }

TEST(Tcp, TheWindowIsTheLinesPlusTheRoundTrip) {
    SetRoundTripMeasure(ThreeHundredMs);
    std::atomic<long long> repliedAfterMs{-1};
    int result = -1;
    const bool kept = KeptSchedule("a reply 330 ms after the request", [&] {
        repliedAfterMs = -1;
        {
            TestServer server;
            server.Serve([&repliedAfterMs](int listener) {
                const int client = AcceptClient(listener);
                if (ReadRequest(client)) {
                    const auto received = Clock::now();
                    std::this_thread::sleep_for(std::chrono::milliseconds(330));
                    send(client, kNameReply.data(), kNameReply.size(), MSG_NOSIGNAL);
                    repliedAfterMs = MsSince(received);
                }
                close(client);
            });
            InstrumentLink link;
            result = ExchangeName(link, Url("127.0.0.1", server.Port()));
            link.portName[0] = '\0';
            ExchangeName(link, Url("127.0.0.1", 1));  // drops the kept connection
        }  // the server's thread has ended
        return repliedAfterMs >= 0 && repliedAfterMs < 450;  // well inside the 500 ms window
    });
    SetRoundTripMeasure(nullptr);
    if (!kept) return;
    EXPECT_EQ(RESULT_OK, result) << "a window of 200 ms alone would have ended before the reply";
}

// The connection is lost before the request: stale bytes come, and go on coming, then the
// server ends its side (it still reads), while the exchange waits for the line to fall quiet.
// Nothing is written on that connection after the loss: the server sees no request there, and
// the next exchange makes a new one.
TEST(Tcp, NothingIsWrittenOnAConnectionFoundLostBeforeTheRequest) {
    std::atomic<bool> firstOver{false};
    std::atomic<bool> staleArrived{false};
    std::atomic<int> afterLoss{-1};
    int lostExchange = -1;
    if (!KeptSchedule("an end of the connection during the wait for quiet", [&] {
            firstOver = false;
            staleArrived = false;
            afterLoss = -1;
            TestServer server;
            server.Serve([&firstOver, &staleArrived, &afterLoss](int listener) {
                const int first = AcceptClient(listener);
                ReadRequest(first);  // and no reply
                WaitFor(firstOver);
                Send(first, {0x55});
                int unacknowledged = 1;  // received, once the client has acknowledged it
                for (int i = 0; i < 5000 && ioctl(first, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                staleArrived = true;
                for (int i = 0; i < 4; ++i) {  // 80 ms more of stale bytes, 20 ms apart: the line is busy
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    Send(first, {0x55});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                shutdown(first, SHUT_WR);
                int received = 0;
                unsigned char bytes[64];
                pollfd p{first, POLLIN, 0};
                ssize_t n = 0;
                while (poll(&p, 1, 3000) == 1 && (n = recv(first, bytes, sizeof bytes, 0)) > 0) received += static_cast<int>(n);
                afterLoss = received;
                const int second = AcceptClient(listener);
                if (ReadRequest(second)) Send(second, kNameReply);
                close(second);
                close(first);
            });
            InstrumentLink link;
            const std::string url = Url("127.0.0.1", server.Port());
            EXPECT_EQ(RESULT_NO_REPLY, ExchangeName(link, url));
            firstOver = true;
            WaitFor(staleArrived);
            lostExchange = ExchangeName(link, url);
            EXPECT_EQ(RESULT_OK, ExchangeName(link, url)) << "a new connection";
            link.portName[0] = '\0';
            ExchangeName(link, Url("127.0.0.1", 1));  // drops the kept connection
            // A run whose exchange began after the end came made a new connection at once: it
            // says nothing of a connection lost during the wait.
            return lostExchange != RESULT_OK;
        }))
        return;
    EXPECT_EQ(0, afterLoss.load()) << "bytes written on the lost connection";
}

}  // namespace
