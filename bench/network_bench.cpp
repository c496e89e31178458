// Times exchanges over rfc2217:// with a scripted device server on the loopback (the tests'
// tests/telnet_server.h) whose Telnet commands come between the replies: a GO-AHEAD after each
// reply (a server without SUPPRESS-GO-AHEAD) and a modem-state notice every 100 ms, the
// exchanges 50 ms apart as a watch spaces them. Each is set against the same exchanges with a
// server that sends no such commands, measured in the same run: commands are no line traffic,
// so they must cost an exchange nothing.
// usage: network_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "link/instrument_link.h"
#include "tests/telnet_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace telnet_server;

constexpr int EXCHANGES = 30;

// EMF 3.4028235e+38 from the instrument at address 1, with its checksum.
const Bytes kReply = {0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x10, 0xFF, 0xFF, 0x7F, 0x7F, 0x00, 0x36};

struct Times {
    double mean;
    double worst;
    double total;
};

// The exchanges after the first (which connects and negotiates), 50 ms apart, in milliseconds.
Times TimeExchanges(const Script& script) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 4) != 0) std::exit(1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    Seen seen;
    std::atomic<bool> done{false};
    std::thread server([&] { ServeTelnet(listener, script, seen, done); });

    InstrumentLink link;
    std::snprintf(link.portName, sizeof link.portName, "rfc2217://127.0.0.1:%d", ntohs(address.sin_port));
    if (link.Exchange(1, OP_READ, 0x10, 0x10, 0) != RESULT_OK) std::fprintf(stderr, "the first exchange failed\n");
    Times times{0, 0, 0};
    for (int i = 0; i < EXCHANGES; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = Clock::now();
        if (link.Exchange(1, OP_READ, 0x10, 0x10, 0) != RESULT_OK) std::fprintf(stderr, "exchange %d failed\n", i);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        times.total += ms;
        times.worst = std::max(times.worst, ms);
    }
    times.mean = times.total / EXCHANGES;
    std::snprintf(link.portName, sizeof link.portName, "rfc2217://127.0.0.1:1");  // drops the connection
    link.Exchange(1, OP_READ, 0x10, 0x10, 0);
    done = true;
    server.join();
    close(listener);
    return times;
}

}  // namespace

int main() {
    Script quiet;
    quiet.reply = kReply;
    Script goAhead = quiet;
    goAhead.refusesSga = true;
    Script notices = quiet;
    notices.notifyEveryMs = 100;

    const Times base = TimeExchanges(quiet);
    const Times ga = TimeExchanges(goAhead);
    const Times modem = TimeExchanges(notices);

    std::vector<Row> rows;
    rows.push_back({"30 exchanges over rfc2217://, a GA after each reply (loopback)", ga.total, base.total, "ms",
                    "<= no commands + 30 ms", ga.total <= base.total + 30});
    rows.push_back({"one exchange, a GA after each reply, worst of 30", ga.worst, base.worst, "ms", "<= 10 ms",
                    ga.worst <= 10});
    rows.push_back({"30 exchanges over rfc2217://, a modem-state notice every 100 ms", modem.total, base.total, "ms",
                    "<= no commands + 30 ms", modem.total <= base.total + 30});
    rows.push_back({"one exchange, a modem-state notice every 100 ms, worst of 30", modem.worst, base.worst, "ms",
                    "<= 10 ms", modem.worst <= 10});
    Print(rows);
    bool all = true;
    for (const Row& r : rows) all = all && r.met;
    return all ? 0 : 1;
}
