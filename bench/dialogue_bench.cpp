// Times the real program against the simulator on a line timed at 9600 baud, and sets each
// figure against the physical limit measured in the same run:
//   - per silent address, on a pty and over TCP: the 200 ms read time-out;
//   - per query row: the 100 ms pause plus the wire time of its request and reply;
//   - one exchange with a found instrument: the wire time of its two frames; over TCP on the
//     loopback, against the same exchange on a pty;
//   - start to the first request byte on the line; CPU time of a whole silent search;
//   - peak resident memory;
//   - a watch: cycles per second at --watch 0 against the line's limit; the largest distance
//     of a cycle's first request from its slot at --watch 0.1; memory and descriptors after
//     100,000 exchanges against those after the first 1,000;
//   - the scan of 256 addresses: against the floor of the request's wire time and the quick
//     window's allowance for each, with quick instruments, a slow one, --address all, ser2net.
// usage: dialogue_bench TRIVELON TRIVELON-SIM
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include "bench/figures.h"
#include "console/code_pages.h"
#include "console/texts.h"
#include "link/instrument_link.h"
#include "tests/process.h"
#include "tests/ser2net_support.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the simulator's log clock too

double Seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

constexpr double BYTE_SECONDS = 10.0 / 9600;  // start bit, 8 data bits, stop bit

struct Simulator {
    pid_t pid = -1;
    std::string path;
    std::string log;
};

Simulator StartSimulator(const char* sim, std::vector<std::string> options) {
    Simulator s;
    s.log = "/tmp/trivelon-bench-" + std::to_string(getpid()) + ".log";
    ProcessSetup setup;
    setup.args = {sim, "--log", s.log, "--log-times"};
    setup.args.insert(setup.args.end(), options.begin(), options.end());
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    setup.stdoutFd = out[1];
    s.pid = StartProcess(setup);
    if (s.pid < 0) std::exit(1);
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') s.path += c;
    close(out[0]);
    return s;
}

void Stop(Simulator& s) {
    kill(s.pid, SIGTERM);
    ProcessEnd end;
    WaitProcess(s.pid, 10, end);
}

// Times at which the simulator saw each request.
std::vector<double> RequestTimes(const std::string& log) {
    std::vector<double> times;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(" request ") != std::string::npos) times.push_back(std::stod(line));
    return times;
}

struct ProgramRun {
    std::string out;
    std::vector<std::pair<size_t, double>> chunks;  // offset of each chunk read, and when
    double started = 0;
    double cpuSeconds = 0;
    long maxRssKiB = 0;

    double TimeOf(size_t offset) const {
        double t = 0;
        for (const auto& c : chunks)
            if (c.first <= offset) t = c.second;
        return t;
    }
};

// The peak resident memory of the process's own image. The rusage figure would not do: it
// keeps the peak of the process from before its exec, which is the spawning process's.
long PeakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Runs the program until its key prompt, takes its peak memory there, then ends its input.
ProgramRun RunProgram(const char* program, const std::string& port, const std::string& prompt) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) std::exit(1);
    ProcessSetup setup;
    setup.args = {program};
    setup.environment = {"TRIVELON_COM1=" + port};
    setup.stdinFd = in[0];
    setup.stdoutFd = out[1];
    ProgramRun run;
    run.started = Seconds(Clock::now());
    const pid_t pid = StartProcess(setup);
    if (pid < 0) std::exit(1);
    close(out[1]);
    close(in[0]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.chunks.emplace_back(run.out.size(), Seconds(Clock::now()));
        run.out.append(buffer, static_cast<size_t>(n));
        if (in[1] >= 0 && run.out.find(prompt) != std::string::npos) {
            usleep(20000);  // into the key read
            run.maxRssKiB = PeakResidentKiB(pid);
            close(in[1]);
            in[1] = -1;
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    ProcessEnd end;
    WaitProcess(pid, 60, end);
    run.cpuSeconds = end.cpuSeconds;
    return run;
}

std::string Console(const char* win1251) {
    std::string text;
    for (const char* p = win1251; *p; ++p) text += static_cast<char>(Win1251ToCp866(static_cast<unsigned char>(*p)));
    return text;
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Times 40 exchanges of this process with the simulator started with these options.
bool TimeExchanges(const char* sim, const std::vector<std::string>& options, std::vector<double>& seconds) {
    Simulator s = StartSimulator(sim, options);
    InstrumentLink link;
    std::snprintf(link.portName, sizeof link.portName, "%s", s.path.c_str());
    bool ok = true;
    for (int i = 0; i < 40 && ok; ++i) {
        const auto start = Clock::now();
        const int result = link.Exchange(1, OP_READ, 0x10, 0x10, 0);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (result != 0) {
            std::fprintf(stderr, "exchange over %s failed: %d\n", s.path.c_str(), result);
            ok = false;
        }
    }
    Stop(s);
    std::remove(s.log.c_str());
    return ok;
}

// Times 40 exchanges of this process with whatever serves url.
std::vector<double> TimeExchangesAt(const std::string& url) {
    InstrumentLink link;
    std::snprintf(link.portName, sizeof link.portName, "%s", url.c_str());
    std::vector<double> seconds;
    for (int i = 0; i < 40; ++i) {
        const auto start = Clock::now();
        const int result = link.Exchange(1, OP_READ, 0x10, 0x10, 0);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (result != 0) {
            std::fprintf(stderr, "exchange over %s failed: %d\n", url.c_str(), result);
            return {};
        }
    }
    return seconds;
}

// The first request of each cycle of a watch: every third request, as it reads three parameters.
std::vector<double> CycleStarts(const std::string& log) {
    const std::vector<double> requests = RequestTimes(log);
    std::vector<double> starts;
    for (size_t i = 0; i < requests.size(); i += 3) starts.push_back(requests[i]);
    return starts;
}

// Runs the program with these arguments against the simulator to its end; the simulator's log
// is kept for the caller.
Simulator RunWatch(const char* program, const char* sim, const std::vector<std::string>& simOptions,
                   std::vector<std::string> programArgs) {
    Simulator s = StartSimulator(sim, simOptions);
    ProcessSetup setup;
    setup.args = {program, "--port", s.path};
    setup.args.insert(setup.args.end(), programArgs.begin(), programArgs.end());
    setup.stdoutFd = open("/dev/null", O_WRONLY);
    const pid_t pid = StartProcess(setup);
    close(setup.stdoutFd);
    ProcessEnd end;
    WaitProcess(pid, 600, end);
    Stop(s);
    return s;
}

int OpenDescriptorsNow(pid_t pid) {
    int count = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

// The most descriptors open over 50 looks 2 ms apart: the port is open only during each
// exchange, so one look may fall between two.
int OpenDescriptors(pid_t pid) {
    int most = -1;
    for (int i = 0; i < 50; ++i, usleep(2000)) most = std::max(most, OpenDescriptorsNow(pid));
    return most;
}

size_t FileLines(const std::string& path) {
    std::ifstream in(path);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dialogue_bench TRIVELON TRIVELON-SIM\n");
        return 2;
    }
    const char* program = argv[1];
    const char* sim = argv[2];
    std::vector<Row> rows;

    // A found instrument, several times: rows and start-up.
    std::vector<double> rowSeconds, startSeconds;
    const std::string captions[] = {Console(CAPTION_EMF.c_str()), Console(CAPTION_PX.c_str()),
                                    Console(CAPTION_TEMPERATURE.c_str()), Console(TEXT_KEY_PROMPT.c_str())};
    for (int i = 0; i < 5; ++i) {
        Simulator s = StartSimulator(sim, {"--address", "0"});
        const ProgramRun run = RunProgram(program, s.path, captions[3]);
        Stop(s);
        const std::vector<double> requests = RequestTimes(s.log);
        if (!requests.empty()) startSeconds.push_back(requests.front() - run.started);
        double previous = -1;
        for (const std::string& caption : captions) {
            const size_t at = run.out.find(caption);
            if (at == std::string::npos) {
                std::fprintf(stderr, "the dialogue did not run as expected\n");
                return 1;
            }
            const double t = run.TimeOf(at);
            if (previous >= 0) rowSeconds.push_back(t - previous);
            previous = t;
        }
        std::remove(s.log.c_str());
    }
    const double rowLimit = 0.100 + (8 + 13) * BYTE_SECONDS;
    const double rowWorst = *std::max_element(rowSeconds.begin(), rowSeconds.end());
    rows.push_back({"query row, worst of 15", rowWorst * 1000, rowLimit * 1000, "ms", "<= 1.01 x limit",
                    rowWorst <= 1.01 * rowLimit});
    const double startWorst = *std::max_element(startSeconds.begin(), startSeconds.end());
    rows.push_back({"start to first request, worst of 5", startWorst * 1000, 0, "ms", "<= 5 ms", startWorst <= 0.005});

    // Exchanges in this process against a found instrument: on a pty, then over TCP on the
    // loopback (the connection made by the first exchange, kept for the rest).
    const double wire = (8 + 13) * BYTE_SECONDS;
    std::vector<double> ptyTimes, tcpTimes;
    if (!TimeExchanges(sim, {"--address", "1"}, ptyTimes) ||
        !TimeExchanges(sim, {"--tcp", "127.0.0.1:0", "--address", "1"}, tcpTimes))
        return 1;
    const double ptyWorst = *std::max_element(ptyTimes.begin(), ptyTimes.end());
    rows.push_back({"exchange (10h,10h), worst of 40", ptyWorst * 1000, wire * 1000, "ms", "overhead <= 2 ms",
                    ptyWorst - wire <= 0.002});
    const double ptyMean = Mean(ptyTimes), tcpMean = Mean(tcpTimes);
    rows.push_back({"exchange over TCP loopback, mean of 40", tcpMean * 1000, ptyMean * 1000, "ms",
                    "<= pty mean + 1 ms", tcpMean - ptyMean <= 0.001});
    rows.push_back({"first exchange over TCP (connecting), then the rest", tcpTimes.front() * 1000, 0, "ms",
                    "", true});

    // The whole silent search, on a pty and over TCP.
    for (const bool overTcp : {false, true}) {
        std::vector<std::string> options{"--no-instrument"};
        if (overTcp) options.insert(options.end(), {"--tcp", "127.0.0.1:0"});
        Simulator s = StartSimulator(sim, options);
        const ProgramRun run = RunProgram(program, s.path, Console(TEXT_KEY_PROMPT.c_str()));
        Stop(s);
        std::remove(s.log.c_str());
        std::vector<double> dots;
        for (size_t i = 0; i < run.out.size(); ++i)
            if (run.out[i] == '.') dots.push_back(run.TimeOf(i));
        if (dots.size() != 256) {
            std::fprintf(stderr, "the silent search did not run as expected\n");
            return 1;
        }
        const double perAddress = (dots.back() - dots.front()) / 255;
        rows.push_back({overTcp ? "per silent address over TCP, mean of 255" : "per silent address, mean of 255",
                        perAddress * 1000, 200, "ms", "<= 1.005 x limit", perAddress <= 1.005 * 0.200});
        if (overTcp) continue;
        rows.push_back({"CPU time, whole silent search", run.cpuSeconds * 1000, 0, "ms", "<= 100 ms",
                        run.cpuSeconds <= 0.1});
        rows.push_back({"peak resident memory", static_cast<double>(run.maxRssKiB) / 1024, 3, "MiB", "<= 3 MiB",
                        run.maxRssKiB <= 3 * 1024});
    }

    // A watch as fast as the line allows: three exchanges of 21 bytes of wire time a cycle.
    {
        Simulator s = RunWatch(program, sim, {"--address", "1"}, {"-a", "1", "--watch", "0", "--count", "60"});
        const std::vector<double> starts = CycleStarts(s.log);
        std::remove(s.log.c_str());
        if (starts.size() != 60) {
            std::fprintf(stderr, "the watch did not run as expected\n");
            return 1;
        }
        const double perSecond = static_cast<double>(starts.size() - 1) / (starts.back() - starts.front());
        const double limit = 1 / (3 * (8 + 13) * BYTE_SECONDS);
        rows.push_back({"--watch 0 at 9600 baud, cycles a second over 60", perSecond, limit, "/s", ">= 0.97 x limit",
                        perSecond >= 0.97 * limit});
    }
    // Three instruments in each cycle, as fast as the line allows: nine exchanges of 21 bytes;
    // with no log, the CSV, and the CSV, JSON Lines and line protocol all three.
    {
        const std::string logs = "/tmp/trivelon-bench-" + std::to_string(getpid());
        const struct {
            const char* figure;
            std::vector<std::string> options;
        } watches[] = {
            {"--address 1,2,3 --watch 0 at 9600 baud, cycles a second over 60", {}},
            {"the same with --csv", {"--csv", logs + ".csv"}},
            {"the same with --csv, --jsonl and --influx",
             {"--csv", logs + ".csv", "--jsonl", logs + ".jsonl", "--influx", logs + ".lp"}},
        };
        for (const auto& watch : watches) {
            std::vector<std::string> args{"-a", "1,2,3", "--watch", "0", "--count", "60"};
            args.insert(args.end(), watch.options.begin(), watch.options.end());
            Simulator s = RunWatch(program, sim, {"--address", "1", "--address", "2", "--address", "3"}, args);
            const std::vector<double> requests = RequestTimes(s.log);
            std::remove(s.log.c_str());
            for (const char* suffix : {".csv", ".jsonl", ".lp"}) std::remove((logs + suffix).c_str());
            if (requests.size() != 60 * 9) {
                std::fprintf(stderr, "the watch of three did not run as expected\n");
                return 1;
            }
            const double perSecond = 59 / (requests[59 * 9] - requests[0]);
            const double limit = 1 / (9 * (8 + 13) * BYTE_SECONDS);
            rows.push_back({watch.figure, perSecond, limit, "/s", ">= 0.97 x limit", perSecond >= 0.97 * limit});
        }
    }
    // A watch on a schedule: each cycle's first request against t0 + k * 0.1 s.
    {
        Simulator s = RunWatch(program, sim, {"--address", "1", "--baud", "0"},
                               {"-a", "1", "--watch", "0.1", "--count", "1000"});
        const std::vector<double> starts = CycleStarts(s.log);
        std::remove(s.log.c_str());
        if (starts.size() != 1000) {
            std::fprintf(stderr, "the scheduled watch did not run as expected\n");
            return 1;
        }
        double worst = 0;
        for (size_t k = 0; k < starts.size(); ++k)
            worst = std::max(worst, std::abs(starts[k] - (starts[0] + 0.1 * static_cast<double>(k))));
        rows.push_back({"--watch 0.1 --count 1000, largest distance from the slot", worst * 1000, 0, "ms", "<= 2 ms",
                        worst <= 0.002});
    }
    // 100,000 exchanges: memory and descriptors at the end as after the first 1,000.
    {
        Simulator s = StartSimulator(sim, {"--address", "1", "--baud", "0"});
        const std::string csv = "/tmp/trivelon-bench-" + std::to_string(getpid()) + ".csv";
        ProcessSetup setup;
        setup.args = {program, "--port", s.path, "-a", "1", "--watch", "0", "--csv", csv};
        setup.stdoutFd = open("/dev/null", O_WRONLY);
        const pid_t pid = StartProcess(setup);
        close(setup.stdoutFd);
        long rssEarly = -1, rssLate = -1;
        int fdsEarly = -1, fdsLate = -1;
        for (int i = 0; i < 120000 && rssLate < 0; ++i) {  // 10 minutes at most
            usleep(5000);
            const size_t cycles = FileLines(csv);  // one row a cycle, after the header
            if (rssEarly < 0 && cycles > 334) {
                rssEarly = PeakResidentKiB(pid);
                fdsEarly = OpenDescriptors(pid);
            }
            if (cycles > 33334) {
                rssLate = PeakResidentKiB(pid);
                fdsLate = OpenDescriptors(pid);
            }
        }
        kill(pid, SIGTERM);
        ProcessEnd end;
        WaitProcess(pid, 10, end);
        Stop(s);
        std::remove(s.log.c_str());
        std::remove(csv.c_str());
        rows.push_back({"peak memory after 100,000 exchanges (after 1,000)", static_cast<double>(rssLate) / 1024,
                        static_cast<double>(rssEarly) / 1024, "MiB", "the same", rssLate == rssEarly && rssEarly > 0});
        rows.push_back({"open descriptors after 100,000 exchanges (after 1,000)", static_cast<double>(fdsLate),
                        static_cast<double>(fdsEarly), "", "the same", fdsLate == fdsEarly && fdsEarly > 0});
    }

    // Through a network that cuts replies in 1-byte pieces, 30 ms late and jittered: readings
    // that failed out of 200, for each jitter.
    for (const int jitter : {0, 30, 60, 100}) {
        const std::string csv = "/tmp/trivelon-bench-" + std::to_string(getpid()) + ".csv";
        Simulator s = RunWatch(program, sim,
                               {"--tcp", "127.0.0.1:0", "--address", "1", "--net-delay", "30", "--net-jitter",
                                std::to_string(jitter), "--net-piece", "1"},
                               {"-a", "1", "--read", "10,10", "--watch", "0", "--count", "200", "--csv", csv});
        std::remove(s.log.c_str());
        std::ifstream in(csv);
        int failed = 0, readings = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("time", 0) == 0) continue;
            ++readings;
            if (line.size() < 3 || line.compare(line.size() - 3, 3, ",0\r") != 0) ++failed;
        }
        std::remove(csv.c_str());
        static char names[4][96];
        char* name = names[jitter == 0 ? 0 : jitter == 30 ? 1 : jitter == 60 ? 2 : 3];
        std::snprintf(name, 96, "readings failed of %d, 1-byte pieces 30 ms late, 0-%d ms jitter", readings, jitter);
        rows.push_back({name, static_cast<double>(failed), 0, "", "0", failed == 0 && readings == 200});
    }

    // Through ser2net, a real device server: one exchange over RFC 2217 against the same over raw
    // TCP (each connection made by its first exchange, then kept), the opening negotiation, and
    // a silent address over RFC 2217.
    if (e2e::Ser2netMissing() == nullptr) {
        const std::string link = "/tmp/trivelon-bench-link-" + std::to_string(getpid());
        // Each accepter with a server of its own: ser2net is slow to let one accepter's
        // connection go when the next one takes the device.
        std::vector<double> raw, telnet;
        for (const e2e::Accepter accepter : {e2e::Accepter::Raw, e2e::Accepter::Rfc2217}) {
            Simulator s = StartSimulator(sim, {"--address", "1", "--link", link});
            e2e::Ser2net server(link);
            if (!server.Ready()) {
                std::fprintf(stderr, "ser2net did not start: %s\n", server.Log().c_str());
                return 1;
            }
            (accepter == e2e::Accepter::Raw ? raw : telnet) = TimeExchangesAt(server.Url(accepter));
            server.Stop();
            Stop(s);
            std::remove(s.log.c_str());
        }
        if (raw.size() != 40 || telnet.size() != 40) return 1;
        const double rawMean = Mean(std::vector<double>(raw.begin() + 1, raw.end()));
        const double telnetMean = Mean(std::vector<double>(telnet.begin() + 1, telnet.end()));
        rows.push_back({"exchange over rfc2217:// through ser2net, mean of 39", telnetMean * 1000, rawMean * 1000, "ms",
                        "<= raw tcp:// + 1 ms", telnetMean - rawMean <= 0.001});
        const double opening = telnet.front() - telnetMean;
        rows.push_back({"rfc2217:// opening negotiation (first exchange less the others' mean)", opening * 1000, 0, "ms",
                        "<= 50 ms", opening <= 0.050});

        Simulator silent = StartSimulator(sim, {"--no-instrument", "--link", link});
        e2e::Ser2net silentServer(link);
        const ProgramRun run = RunProgram(program, silentServer.Url(e2e::Accepter::Rfc2217), Console(TEXT_KEY_PROMPT.c_str()));
        silentServer.Stop();
        Stop(silent);
        std::remove(silent.log.c_str());
        std::vector<double> dots;
        for (size_t i = 0; i < run.out.size(); ++i)
            if (run.out[i] == '.') dots.push_back(run.TimeOf(i));
        if (dots.size() != 256) {
            std::fprintf(stderr, "the silent search through ser2net did not run as expected\n");
            return 1;
        }
        const double perAddress = (dots.back() - dots.front()) / 255;
        rows.push_back({"per silent address over rfc2217:// through ser2net, mean of 255", perAddress * 1000, 200, "ms",
                        "<= 1.01 x window", perAddress <= 1.01 * 0.200});
    } else {
        std::fprintf(stderr, "ser2net figures left out: %s\n", e2e::Ser2netMissing());
    }

    // A scan of a 9600-baud line with a 50 ms window: 255 silent addresses at 50 ms and one
    // instrument's name exchange.
    {
        Simulator s = StartSimulator(sim, {"--address", "1"});
        ProcessSetup setup;
        setup.args = {program, "--port", s.path, "--scan", "--timeout", "50"};
        setup.stdoutFd = open("/dev/null", O_WRONLY);
        const auto start = Clock::now();
        const pid_t pid = StartProcess(setup);
        close(setup.stdoutFd);
        ProcessEnd end;
        WaitProcess(pid, 120, end);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Stop(s);
        std::remove(s.log.c_str());
        const double limit = 255 * 0.050 + (8 + 18) * BYTE_SECONDS;  // the name ТРИВЕЛОН-1: a 18-byte reply
        rows.push_back({"--scan --timeout 50 at 9600 baud, one instrument", seconds, limit, "s", "<= 1.02 x limit",
                        seconds <= 1.02 * limit});
    }

    // The scan at the line's limit: a bus of three instruments answering within 5 ms, against
    // the floor of asking 256 addresses each for the request's wire time and the allowance; the
    // same bus with an instrument 150 ms slow among them; --address all on it, scan and first
    // reading; and the scan through ser2net's raw accepter.
    {
        const double floor = 256 * (8 * BYTE_SECONDS + 0.012);  // the request and the 12 ms allowance
        const std::vector<std::string> quick{"--address", "0", "--address", "128", "--address", "255",
                                             "--turnaround", "5"};
        std::vector<std::string> slow = quick;
        slow.insert(slow.end(), {"--address", "64", "--turnaround", "64@150"});
        const auto found = [](const std::string& out) {
            const std::string count = Console(TEXT_FOUND_COUNT.c_str());
            const size_t at = out.rfind(count);
            return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + count.size());
        };
        const auto timed = [](const std::vector<std::string>& args, std::string& out) {
            ProcessSetup setup;
            setup.args = args;
            const ProcessRun run = RunProcess(setup, 120);
            out = run.out;
            return run.seconds;
        };
        std::string out;
        Simulator s = StartSimulator(sim, quick);
        const double quickSeconds = timed({program, "--port", s.path, "--scan"}, out);
        Stop(s);
        std::remove(s.log.c_str());
        rows.push_back({"--scan at 9600 baud, three instruments answering in 5 ms (limit: 256 x (8.33 + 12) ms)",
                        quickSeconds, floor, "s", "<= 7.0 s, all found", quickSeconds <= 7.0 && found(out) == 3});

        s = StartSimulator(sim, slow);
        const double slowSeconds = timed({program, "--port", s.path, "--scan"}, out);
        Stop(s);
        std::remove(s.log.c_str());
        rows.push_back({"--scan at 9600 baud, the same and one instrument 150 ms slow", slowSeconds, floor, "s",
                        "<= 10 s, all found", slowSeconds <= 10.0 && found(out) == 4});

        s = StartSimulator(sim, quick);
        const double allSeconds =
            timed({program, "--port", s.path, "--address", "all", "--watch", "1", "--count", "1"}, out);
        Stop(s);
        std::remove(s.log.c_str());
        const bool allRead = found(out) == 3 && out.find(Console(TEXT_ERROR.c_str())) == std::string::npos;
        rows.push_back({"--address all --watch 1 --count 1 on that bus: the scan and a reading of each", allSeconds,
                        floor, "s", "<= 8 s, all read", allSeconds <= 8.0 && allRead});

        if (e2e::Ser2netMissing() == nullptr) {
            const std::string link = "/tmp/trivelon-bench-link-" + std::to_string(getpid());
            std::vector<std::string> linked = quick;
            linked.insert(linked.end(), {"--link", link});
            s = StartSimulator(sim, linked);
            e2e::Ser2net server(link);
            double ser2netSeconds = 1e9;
            if (server.Ready()) ser2netSeconds = timed({program, "--port", server.Url(e2e::Accepter::Raw), "--scan"}, out);
            server.Stop();
            Stop(s);
            std::remove(s.log.c_str());
            rows.push_back({"--scan over tcp:// through ser2net raw (loopback), three instruments in 5 ms", ser2netSeconds,
                            floor, "s", "<= 9 s, all found", ser2netSeconds <= 9.0 && found(out) == 3});
        }
    }

    Print(rows);
    bool all = true;
    for (const Row& r : rows) all = all && r.met;
    return all ? 0 : 1;
}
