// The scan of 256 addresses (--scan) at the line's pace, the real program against the simulator
// at 9600 baud, each figure against its floor: 256 times the request's wire time (8 bytes) and
// each instrument's reply (the 18-byte name), the least any scan of that bus can take. Buses:
//   - three quick instruments (0, 128, 255; 5 ms to turn round), on the simulator's line;
//   - slow neighbours: one 150 ms slow (20) whose late reply runs into ten quick ones (21-30);
//   - a bus with stray bytes on it (a SLOT, below, for the simulator's option);
//   - 50 quick instruments, on the simulator's line and through its TCP port (tcp://), the one
//     against the other as well (a network must not slow the quick pass);
//   - through ser2net (Debian's), raw and RFC 2217: the three, and the 50; the 50 again through
//     ser2net passing each byte on at once (chardelay: false), not holding a reply to its end.
// Each figure is the median of RUNS runs (default 3).
// usage: scan_bench TRIVELON TRIVELON-SIM [RUNS]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "console/code_pages.h"
#include "console/texts.h"
#include "tests/process.h"
#include "tests/ser2net_support.h"

namespace {

constexpr double BYTE_SECONDS = 10.0 / 9600;  // start bit, 8 data bits, stop bit
constexpr int REQUEST_BYTES = 8;
constexpr int NAME_REPLY_BYTES = 18;  // the simulator's name ТРИВЕЛОН-1: 7 + 10 + 1

double Floor(int instruments) { return (256 * REQUEST_BYTES + instruments * NAME_REPLY_BYTES) * BYTE_SECONDS; }

struct Simulator {
    pid_t pid = -1;
    std::string port;  // what it printed: its pseudo-terminal's path or its URL
};

Simulator StartSimulator(const char* sim, const std::vector<std::string>& options) {
    Simulator s;
    ProcessSetup setup;
    setup.args = {sim};
    setup.args.insert(setup.args.end(), options.begin(), options.end());
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    setup.stdoutFd = out[1];
    s.pid = StartProcess(setup);
    close(out[1]);
    if (s.pid < 0) std::exit(1);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') s.port += c;
    close(out[0]);
    return s;
}

void Stop(Simulator& s) {
    kill(s.pid, SIGTERM);
    ProcessEnd end;
    WaitProcess(s.pid, 10, end);
}

// A text of the program's in the code page it writes to a pipe (866).
std::string Console(const char* win1251) {
    std::string text;
    for (const char* p = win1251; *p; ++p) text += static_cast<char>(Win1251ToCp866(static_cast<unsigned char>(*p)));
    return text;
}

struct Scanned {
    double seconds;
    int found;  // the count the scan ends with; -1 when it wrote none
};

Scanned Scan(const char* program, const std::string& port) {
    ProcessSetup setup;
    setup.args = {program, "--port", port, "--scan"};
    setup.environment = {"TRIVELON_COM1=/nonexistent/trivelon-com1"};
    const ProcessRun run = RunProcess(setup, 300);
    const std::string count = Console(TEXT_FOUND_COUNT.c_str());
    const size_t at = run.out.rfind(count);
    return {run.seconds, at == std::string::npos ? -1 : std::atoi(run.out.c_str() + at + count.size())};
}

// The median time of runs scans, and whether every one found them all.
struct Figure {
    double seconds;
    bool allFound;
};

template <typename OneScan>
Figure Median(int runs, int instruments, OneScan one) {
    std::vector<double> times;
    bool allFound = true;
    for (int i = 0; i < runs; ++i) {
        const Scanned s = one();
        times.push_back(s.seconds);
        allFound = allFound && s.found == instruments;
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], allFound};
}

// A bus on the simulator's line (a pseudo-terminal) or its TCP port.
Figure OnSimulator(const char* program, const char* sim, std::vector<std::string> bus, int instruments, bool tcp,
                   int runs) {
    if (tcp) bus.insert(bus.begin(), {"--tcp", "127.0.0.1:0"});
    return Median(runs, instruments, [&] {
        Simulator s = StartSimulator(sim, bus);
        const Scanned scanned = Scan(program, s.port);
        Stop(s);
        return scanned;
    });
}

// A bus on the simulator's line served by ser2net on the loopback.
Figure ThroughSer2net(const char* program, const char* sim, std::vector<std::string> bus, int instruments,
                      e2e::Accepter accepter, int runs, bool passOnAtOnce = false) {
    const std::string link = "/tmp/trivelon-scan-bench-link-" + std::to_string(getpid());
    bus.insert(bus.end(), {"--link", link});
    return Median(runs, instruments, [&] {
        Simulator s = StartSimulator(sim, bus);
        Scanned scanned{0, -1};
        {
            e2e::Ser2net server(link, 9600, passOnAtOnce);
            if (server.Ready()) scanned = Scan(program, server.Url(accepter));
        }
        Stop(s);
        return scanned;
    });
}

std::vector<std::string> Instruments(const std::vector<int>& at) {
    std::vector<std::string> options;
    for (const int a : at) options.insert(options.end(), {"--address", std::to_string(a)});
    return options;
}

std::string Label(const char* what, const Figure& f) {
    return std::string(what) + (f.allFound ? "" : " -- NOT ALL FOUND");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: scan_bench TRIVELON TRIVELON-SIM [RUNS]\n");
        return 2;
    }
    const char* program = argv[1];
    const char* sim = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::vector<Row> rows;
    std::deque<std::string> labels;  // the rows' texts live here (a deque keeps them in place)
    const auto add = [&](const char* what, const Figure& f, double floor, const char* target, bool met) {
        labels.push_back(Label(what, f));
        rows.push_back({labels.back().c_str(), f.seconds, floor, "s", target, met && f.allFound});
    };

    std::vector<std::string> quick = Instruments({0, 128, 255});
    quick.insert(quick.end(), {"--turnaround", "5"});
    const Figure quickBus = OnSimulator(program, sim, quick, 3, false, runs);
    add("three quick instruments (0, 128, 255; 5 ms to turn round)", quickBus, Floor(3), "<= 7.0 s, all found",
        quickBus.seconds <= 7.0);

    std::vector<int> neighbours;
    for (int a = 20; a <= 30; ++a) neighbours.push_back(a);
    std::vector<std::string> slow = Instruments(neighbours);
    slow.insert(slow.end(), {"--turnaround", "20@150"});
    const Figure slowBus = OnSimulator(program, sim, slow, 11, false, runs);
    add("slow neighbours: 20 turns round in 150 ms, 21-30 at once", slowBus, Floor(11), "<= 10 s, all found",
        slowBus.seconds <= 10.0);

    std::vector<int> fifty;
    for (int a = 0; a < 250; a += 5) fifty.push_back(a);
    const Figure fiftyPty = OnSimulator(program, sim, Instruments(fifty), 50, false, runs);
    add("50 quick instruments (every fifth address)", fiftyPty, Floor(50), "<= 7.5 s, all found",
        fiftyPty.seconds <= 7.5);
    const Figure fiftyTcp = OnSimulator(program, sim, Instruments(fifty), 50, true, runs);
    add("the same over tcp:// (the simulator's TCP port, loopback)", fiftyTcp, Floor(50), "all found", true);
    add("  that, against the figure on the line", fiftyTcp, fiftyPty.seconds, "<= 1.15",
        fiftyTcp.seconds <= 1.15 * fiftyPty.seconds);

    if (e2e::Ser2netMissing() == nullptr) {
        const Figure raw = ThroughSer2net(program, sim, quick, 3, e2e::Accepter::Raw, runs);
        add("three quick instruments through ser2net raw (tcp://, loopback)", raw, Floor(3), "<= 9 s, all found",
            raw.seconds <= 9.0);
        const Figure telnet = ThroughSer2net(program, sim, quick, 3, e2e::Accepter::Rfc2217, runs);
        add("the same through ser2net's RFC 2217 accepter (rfc2217://)", telnet, Floor(3), "<= 9 s, all found",
            telnet.seconds <= 9.0);
        const Figure rawFifty = ThroughSer2net(program, sim, Instruments(fifty), 50, e2e::Accepter::Raw, runs);
        add("50 quick instruments through ser2net raw", rawFifty, Floor(50), "all found", true);
        const Figure telnetFifty = ThroughSer2net(program, sim, Instruments(fifty), 50, e2e::Accepter::Rfc2217, runs);
        add("50 quick instruments through ser2net's RFC 2217 accepter", telnetFifty, Floor(50), "all found", true);
        // ser2net holds each reply until the line has been quiet for two characters' time: every
        // reply is late for the quick window, and each instrument asked again. Without the hold:
        const Figure atOnce = ThroughSer2net(program, sim, Instruments(fifty), 50, e2e::Accepter::Raw, runs, true);
        add("50 quick instruments through ser2net raw passing each byte on at once (chardelay: false)", atOnce,
            Floor(50), "<= 1.15 x the line's, all found", atOnce.seconds <= 1.15 * fiftyPty.seconds);
    } else {
        std::fprintf(stderr, "ser2net figures left out: %s\n", e2e::Ser2netMissing());
    }

    Print(rows);
    // SLOT, a bus with stray bytes: to be filled once the simulator has its option for stray
    // bytes on the line (another device talking now and then): the three quick instruments with
    // stray bytes between the replies, OnSimulator, against Floor(3), target "all found".
    std::printf("| a bus with stray bytes: SLOT, to be measured once the simulator sends stray bytes | | | | | |\n");
    bool all = true;
    for (const Row& r : rows) all = all && r.met;
    return all ? 0 : 1;
}
