// --serve's clients each get their turn however they hold the server's threads: a client refused
// for crowding that keeps sending does not keep the poller reading it, and a few addresses
// reading their answers slowly do not take every worker. Here the loopback stands for the lab
// network: 127.0.0.x are as many computers to the server.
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

using namespace serve_support;

namespace {

// The calling thread below the test's own (nice 19, still above the server's idle class): its
// load does not make the machine look late to MachineWatch.
void LowerThisThread() { setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19); }

}  // namespace

// One address holds its SERVE_PER_ADDRESS connections, asking on each every second; four more
// connections from it stream bytes as fast as they go, each refused in its turn. A client from
// another address is answered within a second, as when no one streams.
TEST(ServeAttack, ARefusedClientThatKeepsSendingHoldsNoOneUp) {
    Watched w(Watched::Setup{});
    ASSERT_GT(w.Port(), 0) << w.Output() << w.Errors();
    ASSERT_TRUE(HistoryOf(w.Port(), 10));
    int other = 0;
    double otherIn = 99;
    long long streamed = 0;
    const bool kept = KeptSchedule("refused clients that keep sending", [&] {
        MachineWatch machine;
        std::vector<int> held;
        for (int i = 0; i < SERVE_PER_ADDRESS; ++i) {
            held.push_back(ConnectFrom(w.Port(), "127.0.0.9"));
            SendAll(held.back(), kLatest);
        }
        std::atomic<bool> stop{false};
        std::thread asking([&] {
            for (Clock::time_point asked = Clock::now(); !stop; usleep(10 * 1000)) {
                char bytes[4096];
                for (const int s : held)
                    while (recv(s, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {}
                if (SecondsSince(asked) < 1.0) continue;
                for (const int s : held) SendAll(s, kLatest);
                asked = Clock::now();
            }
        });
        std::atomic<long long> sent{0};
        std::vector<std::thread> streaming;
        for (int i = 0; i < 4; ++i)
            streaming.emplace_back([&] {
                LowerThisThread();
                const std::string junk(1 << 20, 'x');
                while (!stop) {
                    const int s = ConnectFrom(w.Port(), "127.0.0.9");
                    if (s < 0) continue;
                    const timeval bound{0, 100 * 1000};
                    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
                    for (ssize_t n = 0; !stop && (n >= 0 || errno == EAGAIN || errno == EINTR);) {
                        n = send(s, junk.data(), junk.size(), MSG_NOSIGNAL);
                        if (n > 0) sent += n;
                    }
                    close(s);
                }
            });
        usleep(500 * 1000);
        const Clock::time_point start = Clock::now();
        other = HttpFrom(w.Port(), "127.0.0.2", "/api/latest").status;
        otherIn = SecondsSince(start);
        stop = true;
        for (std::thread& t : streaming) t.join();
        asking.join();
        for (const int s : held) close(s);
        streamed = sent;
        const double late = machine.Finish();
        std::printf("try: %lld MiB streamed; another address answered in %.1f ms; machine late %.1f ms\n",
                    streamed >> 20, otherIn * 1000, late * 1000);
        return late <= kMachineLateLimit;
    });
    if (!kept) return;
    EXPECT_EQ(200, other) << "another address";
    EXPECT_LT(otherIn, 1.0) << "the poller kept reading a refused connection";
}

// Four addresses, each with SERVE_SERVED_PER_ADDRESS connections asking for the longest answer
// again and again and reading it slowly (a small window, 2 KiB every 100 ms: each of the
// server's writes makes progress, an answer takes seconds, and the answers begun together end
// together). A client from a fifth address, asking again and again for longer than one such
// answer takes, is answered each time within a second.
TEST(ServeAttack, FewAddressesReadingSlowlyHoldNoOneUp) {
    Watched w(FastWatch());
    ASSERT_GT(w.Port(), 0) << w.Output() << w.Errors();
    ASSERT_TRUE(HistoryOf(w.Port(), 150000)) << "no history to ask for";
    int other = 0;
    double otherIn = 99;
    const bool kept = KeptSchedule("slow readers from a few addresses", [&] {
        MachineWatch machine;
        std::string asks;
        while (asks.size() < SERVE_HEAD_SIZE - 100) asks += Request("/api/readings?since=0");
        std::vector<int> slow;
        for (int a = 0; a < 4; ++a)
            for (int i = 0; i < SERVE_SERVED_PER_ADDRESS; ++i) {
                slow.push_back(ConnectFrom(w.Port(), Address(0, 11 + a).c_str(), 4096));
                SendAll(slow.back(), asks);
            }
        std::atomic<bool> stop{false};
        std::thread reading([&] {
            while (!stop) {
                char bytes[2048];
                for (const int s : slow) recv(s, bytes, sizeof bytes, MSG_DONTWAIT);
                usleep(100 * 1000);
            }
        });
        usleep(1500 * 1000);  // every slow answer under way
        other = 200;
        otherIn = 0;
        for (const Clock::time_point asking = Clock::now(); SecondsSince(asking) < 12 && otherIn < 1.0 && other == 200;) {
            const Clock::time_point start = Clock::now();
            other = HttpFrom(w.Port(), "127.0.0.2", "/api/latest").status;
            otherIn = std::max(otherIn, SecondsSince(start));
        }
        stop = true;
        reading.join();
        for (const int s : slow) close(s);
        const double late = machine.Finish();
        std::printf("try: another address answered in %.1f ms at worst; machine late %.1f ms\n", otherIn * 1000, late * 1000);
        return late <= kMachineLateLimit;
    });
    if (!kept) return;
    EXPECT_EQ(200, other) << "another address";
    EXPECT_LT(otherIn, 1.0) << "four addresses' slow answers took every worker";
}
