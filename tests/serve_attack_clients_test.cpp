// --serve's clients each get their turn: one address cannot crowd out the others, nor can
// requests that trickle in; only the server's own names get the readings; requests sent
// together are answered in order, and a body is never read as a request. Here the loopback
// stands for the lab network: 127.0.0.x are as many computers to the server.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serve/connections.h"
#include "tests/schedule.h"
#include "tests/serve_support.h"

using consumers::HttpAnswer;
using namespace serve_support;

// 130 kept-alive connections from one address (none else of this test's), each asking every
// 1.9 s: it gets a few of them (the rest refused at once), and a client from another address is
// answered within a second.
TEST(ServeAttack, OneAddressCannotCrowdOutTheOthers) {
    Watched w(Watched::Setup{});
    ASSERT_GT(w.Port(), 0) << w.Output() << w.Errors();
    ASSERT_TRUE(HistoryOf(w.Port(), 10));
    int answered = 0, refused = 0, sameAddress = 0, other = 0;
    double otherIn = 99;
    const bool kept = KeptSchedule("one address's many connections", [&] {
        MachineWatch machine;
        std::vector<int> sockets;
        for (int i = 0; i < 130; ++i) {
            sockets.push_back(ConnectFrom(w.Port(), "127.0.0.9"));
            SendAll(sockets.back(), kLatest);
        }
        std::vector<std::string> got(sockets.size());
        std::vector<bool> ended(sockets.size(), false);
        std::atomic<bool> stop{false};
        std::thread asking([&] {
            Clock::time_point asked = Clock::now();
            while (!stop) {
                const bool again = SecondsSince(asked) >= 1.9;
                for (size_t i = 0; i < sockets.size(); ++i) {
                    char bytes[4096];
                    ssize_t n;
                    while ((n = recv(sockets[i], bytes, sizeof bytes, MSG_DONTWAIT)) > 0) got[i].append(bytes, static_cast<size_t>(n));
                    if (n == 0) ended[i] = true;
                    if (again && !ended[i]) SendAll(sockets[i], kLatest);
                }
                if (again) asked = Clock::now();
                usleep(10 * 1000);
            }
        });
        usleep(2200 * 1000);  // the kept ones have asked again, past the idle bound
        const Clock::time_point start = Clock::now();
        const HttpAnswer fromAnother = HttpFrom(w.Port(), "127.0.0.2", "/api/latest");
        otherIn = SecondsSince(start);
        other = fromAnother.status;
        sameAddress = HttpFrom(w.Port(), "127.0.0.9", "/api/latest").status;
        usleep(300 * 1000);
        stop = true;
        asking.join();
        answered = refused = 0;
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (got[i].compare(0, 12, "HTTP/1.1 200") == 0 && !ended[i]) ++answered;
            if ((got[i].empty() || got[i].compare(0, 12, "HTTP/1.1 503") == 0) && ended[i]) ++refused;
            close(sockets[i]);
        }
        const double late = machine.Finish();
        std::printf("try: %d kept, %d refused; another address answered in %.1f ms; machine late %.1f ms\n", answered,
                    refused, otherIn * 1000, late * 1000);
        return late <= kMachineLateLimit;
    });
    if (!kept) return;
    EXPECT_EQ(200, other) << "another address";
    EXPECT_LT(otherIn, 1.0);
    EXPECT_EQ(503, sameAddress) << "the crowding address's next connection is refused";
    EXPECT_GE(answered, 1);
    EXPECT_LE(answered, SERVE_PER_ADDRESS);
    EXPECT_EQ(130, answered + refused) << "each refused at once or kept";
}

// An address with all its connections opens more and sends on each as fast as it can: each is
// refused and closed after no more than a refusal is worth reading (far less than the 64 MiB
// that no socket's buffers hold); another address is answered within a second all along.
TEST(ServeAttack, ARefusedConnectionSendingFastHoldsNoOneUp) {
    constexpr long long kMoreThanBuffers = 64LL << 20;
    Watched w(Watched::Setup{});
    ASSERT_GT(w.Port(), 0) << w.Output() << w.Errors();
    ASSERT_TRUE(HistoryOf(w.Port(), 10));
    double worst = 99;
    int answers = 0, refused = 0;
    long long mostTaken = 0;
    const bool kept = KeptSchedule("refused connections sending fast", [&] {
        MachineWatch machine;
        std::vector<int> full;  // the address's every connection, kept open by a request now and then
        for (int i = 0; i < SERVE_PER_ADDRESS; ++i) full.push_back(ConnectFrom(w.Port(), "127.0.0.12"));
        std::atomic<bool> stop{false};
        std::atomic<int> opened{0};
        std::atomic<long long> most{0};
        std::thread sending([&] {
            // Another computer: on this one it must not take the processor from the watch.
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
            static char bytes[64 * 1024];
            while (!stop) {
                const int s = ConnectFrom(w.Port(), "127.0.0.12");
                if (s < 0) continue;
                ++opened;
                long long taken = 0;
                ssize_t n = 0;
                while (!stop && taken <= kMoreThanBuffers && (n = send(s, bytes, sizeof bytes, MSG_NOSIGNAL)) > 0) taken += n;
                if (taken > most) most = taken;
                close(s);
            }
        });
        worst = answers = 0;
        const Clock::time_point start = Clock::now();
        Clock::time_point asked = start;
        while (SecondsSince(start) < 3) {
            if (SecondsSince(asked) >= 1) {
                for (const int s : full) {
                    SendAll(s, kLatest);
                    char bytes[65536];
                    while (recv(s, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {}
                }
                asked = Clock::now();
            }
            const Clock::time_point one = Clock::now();
            if (HttpFrom(w.Port(), "127.0.0.13", "/api/latest").status == 200) ++answers;
            worst = std::max(worst, SecondsSince(one));
        }
        stop = true;
        sending.join();
        refused = opened;
        mostTaken = most;
        for (const int s : full) close(s);
        const double late = machine.Finish();
        std::printf("try: %d refused connections, one took %lld KiB; another address answered %d times, the slowest in "
                    "%.1f ms; machine late %.1f ms\n", refused, mostTaken >> 10, answers, worst * 1000, late * 1000);
        return late <= kMachineLateLimit;
    });
    if (!kept) return;
    EXPECT_GT(refused, 0);
    EXPECT_LE(mostTaken, kMoreThanBuffers) << "a refused connection read as long as it sent";
    EXPECT_GT(answers, 0);
    EXPECT_LT(worst, 1.0) << "a refused connection's bytes held the server up";
}

// A request that trickles in is closed within its head's bound; 200 of them from as many
// addresses hold no one else up.
TEST(ServeAttack, TricklingRequestsHoldNoOneUp) {
    Watched w(Watched::Setup{});
    ASSERT_GT(w.Port(), 0) << w.Output() << w.Errors();
    ASSERT_TRUE(HistoryOf(w.Port(), 10));
    bool closed = false;
    double closedIn = 99, otherIn = 99;
    int other = 0;
    const bool kept = KeptSchedule("trickling requests", [&] {
        MachineWatch machine;
        std::vector<int> trickling;
        for (int i = 0; i < 200; ++i) {
            trickling.push_back(ConnectFrom(w.Port(), Address(1 + i / 250, 1 + i % 250).c_str()));
            SendAll(trickling.back(), "GET /api/latest HTTP/1.1\r\n");
        }
        const int one = ConnectFrom(w.Port(), "127.0.0.3");
        SendAll(one, "GET /api/latest HTTP/1.1\r\n");
        const Clock::time_point first = Clock::now();
        std::atomic<bool> stop{false};
        std::thread trickle([&] {  // a header line on each, every 100 ms
            while (!stop) {
                for (const int s : trickling) send(s, "X-A: b\r\n", 8, MSG_NOSIGNAL | MSG_DONTWAIT);
                usleep(100 * 1000);
            }
        });
        usleep(300 * 1000);
        const Clock::time_point start = Clock::now();
        other = HttpFrom(w.Port(), "127.0.2.1", "/api/latest").status;
        otherIn = SecondsSince(start);
        closed = false;
        while (!closed && SecondsSince(first) < 5) {
            closed = send(one, "X-A: b\r\n", 8, MSG_NOSIGNAL) < 0;
            char bytes[512];
            ssize_t n;
            while ((n = recv(one, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {}
            closed = closed || n == 0;
            if (!closed) usleep(25 * 1000);
        }
        closedIn = SecondsSince(first);
        stop = true;
        trickle.join();
        for (const int s : trickling) close(s);
        close(one);
        const double late = machine.Finish();
        std::printf("try: a trickling request closed after %.2f s; another answered in %.1f ms; machine late %.1f ms\n",
                    closedIn, otherIn * 1000, late * 1000);
        return late <= kMachineLateLimit;
    });
    if (!kept) return;
    EXPECT_TRUE(closed) << "a request trickling in kept its connection";
    EXPECT_LT(closedIn, SERVE_HEAD_MS / 1000.0 + 0.5) << "its head's bound, from its first byte";
    EXPECT_EQ(200, other);
    EXPECT_LT(otherIn, 1.0);
}

namespace {

// An HTTP/1.0 request to [::1]:port; status 0 when IPv6's loopback cannot be reached.
HttpAnswer Http6(int port, const std::string& target, const std::string& headers) {
    HttpAnswer answer;
    const int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(static_cast<uint16_t>(port));
    to.sin6_addr = in6addr_loopback;
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        SendAll(s, "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n")) {
        const std::string text = ReadToEnd(s, 10);
        if (text.compare(0, 9, "HTTP/1.1 ") == 0) answer.status = std::atoi(text.c_str() + 9);
        const size_t head = text.find("\r\n\r\n");
        if (head != std::string::npos) answer.body = text.substr(head + 4);
    }
    if (s >= 0) close(s);
    return answer;
}

bool Ipv6Loopback() {
    const int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool there = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) close(s);
    return there;
}

}  // namespace

// A Host not among the server's own names (a name of someone else's pointed at this computer)
// gets 421 and nothing of the readings; each of its own names, with or without the port and in
// any case, the answer; --serve-name adds one.
TEST(ServeAttack, OnlyItsOwnNamesGetTheReadings) {
    Watched::Setup setup;
    setup.watch.insert(setup.watch.end(), {"--serve-name", "Lab-PC.example.org"});
    Watched w(setup);
    ASSERT_GT(w.Port(), 0) << w.Output() << w.Errors();
    ASSERT_TRUE(HistoryOf(w.Port(), 10));
    const std::string port = std::to_string(w.Port());
    struct {
        std::string host;
        int status;
    } const cases[] = {
        {"127.0.0.1", 200}, {"127.0.0.1:" + port, 200}, {"localhost", 200}, {"localhost:" + port, 200},
        {"LocalHost:" + port, 200}, {"lab-pc.example.org:" + port, 200}, {"LAB-PC.EXAMPLE.ORG", 200},
        {"evil.example:" + port, 421}, {"evil.example", 421}, {"lab-pc:" + port, 421},
        {"localhost.evil.example:" + port, 421}, {"127.0.0.1:" + std::to_string(w.Port() + 1), 421},
    };
    for (const auto& c : cases) {
        for (const char* target : {"/api/view", "/api/readings?since=0", "/api/latest", "/metrics", "/"}) {
            const HttpAnswer a = HttpFrom(w.Port(), "127.0.0.5", target, "Host: " + c.host + "\r\n");
            EXPECT_EQ(c.status, a.status) << c.host << " " << target;
            if (c.status != 421) continue;
            EXPECT_EQ(std::string::npos, a.body.find('{')) << c.host << " " << target;
            EXPECT_EQ(std::string::npos, a.body.find("trivelon_")) << c.host << " " << target;
            EXPECT_EQ(std::string::npos, a.body.find("<html")) << c.host << " " << target;
        }
    }
    if (!Ipv6Loopback()) {
        std::printf("bound to [::1]: not run, no IPv6 loopback here\n");
        return;
    }
    Watched::Setup six;
    six.serve = "[::1]:0";
    Watched w6(six);
    ASSERT_GT(w6.Port(), 0) << w6.Output() << w6.Errors();
    EXPECT_NE(std::string::npos, w6.Output().find("http://[::1]:" + std::to_string(w6.Port()) + "/")) << w6.Output();
    const std::string port6 = std::to_string(w6.Port());
    EXPECT_EQ(200, Http6(w6.Port(), "/api/latest", "Host: [::1]:" + port6 + "\r\n").status);
    EXPECT_EQ(200, Http6(w6.Port(), "/api/latest", "Host: [::1]\r\n").status);
    EXPECT_EQ(200, Http6(w6.Port(), "/api/latest", "Host: localhost:" + port6 + "\r\n").status);
    EXPECT_EQ(421, Http6(w6.Port(), "/api/latest", "Host: evil.example:" + port6 + "\r\n").status);
}

// Three requests in one write: three answers, in order, at once. A GET with a body: refused,
// the connection closed, nothing of the body answered as a request. Range: the whole answer;
// HEAD: the headers, no body.
TEST(ServeAttack, RequestsSentTogetherAnsweredInOrderABodyNeverARequest) {
    Watched w(Watched::Setup{});
    ASSERT_GT(w.Port(), 0) << w.Output() << w.Errors();
    ASSERT_TRUE(HistoryOf(w.Port(), 10));

    std::vector<Answer> three;
    double in = 99;
    const bool kept = KeptSchedule("requests sent together", [&] {
        MachineWatch machine;
        const int s = ConnectFrom(w.Port(), "127.0.0.4");
        const Clock::time_point start = Clock::now();
        SendAll(s, Request("/api/latest") + Request("/metrics") + Request("/page.css"));
        std::string text;
        while (three.size() < 3 && SecondsSince(start) < 5) {
            char bytes[65536];
            const ssize_t n = recv(s, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n > 0) text.append(bytes, static_cast<size_t>(n));
            else if (n == 0) break;
            else usleep(1000);
            three = SplitAnswers(text);
        }
        in = SecondsSince(start);
        close(s);
        const double late = machine.Finish();
        std::printf("try: %zu answers in %.1f ms; machine late %.1f ms\n", three.size(), in * 1000, late * 1000);
        return late <= kMachineLateLimit;
    });
    if (kept) {
        ASSERT_EQ(3u, three.size());
        EXPECT_NE(std::string::npos, three[0].head.find("Content-Type: application/json")) << three[0].head;
        EXPECT_NE(std::string::npos, three[1].head.find("Content-Type: text/plain; version=0.0.4")) << three[1].head;
        EXPECT_NE(std::string::npos, three[2].head.find("Content-Type: text/css")) << three[2].head;
        EXPECT_LT(in, 0.5) << "a stall between them";
    }

    // The body holds requests of its own: none of them is answered.
    std::string body;
    while (body.size() < 100000) body += Request("/metrics");
    body.resize(100000);
    const int s = ConnectFrom(w.Port(), "127.0.0.6");
    ASSERT_TRUE(SendAll(s, Request("/api/latest", "Content-Length: 100000\r\n") + body));
    bool closed = false;
    const std::string text = ReadToEnd(s, 10, &closed);
    close(s);
    const std::vector<Answer> answers = SplitAnswers(text);
    ASSERT_EQ(1u, answers.size()) << text.substr(0, 300);
    EXPECT_EQ(400, answers[0].status);
    EXPECT_NE(std::string::npos, answers[0].head.find("\r\nConnection: close\r\n"));
    EXPECT_TRUE(closed) << "the connection stays open after the refusal";

    // Range asked, the whole answer given; HEAD, its headers alone.
    const std::string script = HttpFrom(w.Port(), "127.0.0.7", "/page.js").body;
    for (const std::string& range : {std::string("bytes=0-9"), std::string("bytes=-20"), WholeRanges(1500)}) {
        const HttpAnswer a = HttpFrom(w.Port(), "127.0.0.7", "/page.js", "Host: 127.0.0.1\r\nRange: " + range + "\r\n");
        EXPECT_EQ(200, a.status) << range.substr(0, 20);
        EXPECT_TRUE(a.body == script) << range.substr(0, 20) << ": not the whole script";
    }
    const int h = ConnectFrom(w.Port(), "127.0.0.8");
    ASSERT_TRUE(SendAll(h, Request("/page.js", "", "HEAD") + Request("/api/latest", "Connection: close\r\n")));
    const std::vector<Answer> headThenGet = SplitAnswers(ReadToEnd(h, 10), {true, false});
    close(h);
    ASSERT_EQ(2u, headThenGet.size());
    EXPECT_NE(std::string::npos, headThenGet[0].head.find("\r\nContent-Length: " + std::to_string(script.size()) + "\r\n"));
    EXPECT_EQ(200, headThenGet[1].status) << "a body after HEAD's headers";
}

