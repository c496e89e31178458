// --serve beside a watch, measured with real clients:
//   - answers a second for /api/latest and for /metrics, 10 clients with kept-alive
//     connections asking as fast as they can for 5 s while a watch of three instruments runs
//     at 9600 baud, and how far the watch's cycles then lie from their slots;
//   - a day's history of three instruments at 1 s (259,200 records), gathered by a watch at
//     --watch 0 on an unpaced line: the program's peak memory with it, the time of the page's
//     /api/view with it (the history reduced to the charts), and headless Chromium's run from
//     its start to the page with the charts drawn, against the same run with a minute's history;
//   - beside that day's history, the watch going on, 60 page clients polling /api/view: how
//     long a Prometheus's /metrics then takes, how long the watch is held up, and the answers a
//     second of /api/latest and /metrics besides.
// usage: serve_bench TRIVELON TRIVELON-SIM [CHROMIUM]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/serve_clients.h"
#include "tests/process.h"

namespace {

using namespace serve_clients;  // Now(): CLOCK_MONOTONIC, the simulator's log clock too

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

long PeakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct Watch {
    pid_t sim = -1, program = -1;
    int port = 0;
    std::string dir;
};

Watch StartWatch(const char* program, const char* sim, const std::string& dir, const std::vector<std::string>& simOptions,
                 const std::vector<std::string>& watchOptions) {
    Watch w;
    w.dir = dir;
    mkdir(dir.c_str(), 0700);
    ProcessSetup s;
    s.args = {sim, "--link", dir + "/port", "--log", dir + "/sim.log", "--log-times"};
    s.args.insert(s.args.end(), simOptions.begin(), simOptions.end());
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    s.stdoutFd = out[1];
    w.sim = StartProcess(s);
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
    }
    close(out[0]);
    ProcessSetup p;
    p.args = {program, "--port", dir + "/port", "--serve", "0"};
    p.args.insert(p.args.end(), watchOptions.begin(), watchOptions.end());
    const int file = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    p.stdoutFd = file;
    w.program = StartProcess(p);
    close(file);
    for (int i = 0; i < 400 && w.port == 0; ++i) {
        const std::string text = Slurp(dir + "/out.txt");
        const size_t at = text.find("http://127.0.0.1:");
        if (at != std::string::npos && text.find('/', at + 17) != std::string::npos)
            w.port = std::atoi(text.c_str() + at + 17);
        else
            usleep(25000);
    }
    if (w.port == 0) {
        std::fprintf(stderr, "the watch did not start serving\n");
        std::exit(1);
    }
    return w;
}

// Ctrl+C; the seconds until the program has ended.
double StopWatch(Watch& w) {
    const double start = Now();
    kill(w.program, SIGINT);
    ProcessEnd end;
    WaitProcess(w.program, 10, end);
    const double seconds = Now() - start;
    kill(w.sim, SIGTERM);
    WaitProcess(w.sim, 10, end);
    return seconds;
}

std::vector<double> RequestTimes(const std::string& log) {
    std::vector<double> times;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.compare(space + 1, 8, "request ") == 0) times.push_back(std::atof(line.c_str()));
    }
    return times;
}

double WorstSlotDistance(const std::vector<double>& times, int perCycle, double interval, double from, double to) {
    double worst = 0;
    for (size_t i = 0; i < times.size(); i += static_cast<size_t>(perCycle)) {
        if (times[i] < from || times[i] > to) continue;
        const double k = std::round((times[i] - times[0]) / interval);
        worst = std::max(worst, std::fabs(times[i] - times[0] - k * interval));
    }
    return worst;
}

long long HistoryRecords(int port) {
    Client c(port, 98);
    std::string body;
    if (!c.Get("/metrics", body)) return -1;
    const size_t at = body.find("\ntrivelon_history_records ");
    return at == std::string::npos ? -1 : std::atoll(body.c_str() + at + 26);
}

// The watch at --watch 0 starts a cycle as soon as the one before ends: a hold-up of the watch
// is a gap between two of its requests. The longest gap between `from` and `to`.
double WorstGap(const std::vector<double>& times, double from, double to) {
    double worst = 0;
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i - 1] >= from && times[i] <= to) worst = std::max(worst, times[i] - times[i - 1]);
    return worst;
}

// Headless Chromium from its start to the document with the charts drawn: seconds, or -1.
double ChromiumToChart(const char* chromium, const std::string& dir, int port) {
    ProcessSetup setup;
    setup.args = {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + dir + "/chromium",
                  "--no-first-run", "--disable-extensions", "--virtual-time-budget=100", "--dump-dom",
                  "http://127.0.0.1:" + std::to_string(port) + "/"};
    const double start = Now();
    const ProcessRun run = RunProcess(setup, 60);
    const double seconds = Now() - start;
    return run.out.find("data-chart-drawn=") != std::string::npos ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: serve_bench TRIVELON TRIVELON-SIM [CHROMIUM]\n");
        return 2;
    }
    const std::string base = "/tmp/trivelon-serve-bench-" + std::to_string(getpid());
    mkdir(base.c_str(), 0700);
    std::vector<Row> rows;

    // 1. Answers a second beside a watch of three at 9600 baud, every 0.5 s.
    Watch w = StartWatch(argv[1], argv[2], base + "/a", {"--address", "1", "--address", "2", "--address", "3"},
                         {"--address", "1,2,3", "--watch", "0.5"});
    usleep(1500000);
    for (const bool nice : {true, false}) {
        const double latestFrom = Now();
        const double latest = AnswersPerSecond(w.port, "/api/latest", 10, 5, nice);
        const double metricsFrom = Now();
        const double metrics = AnswersPerSecond(w.port, "/metrics", 10, 5, nice);
        const double metricsTo = Now();
        const std::vector<double> times = RequestTimes(w.dir + "/sim.log");
        const double slotLatest = WorstSlotDistance(times, 9, 0.5, latestFrom, metricsFrom);
        const double slotMetrics = WorstSlotDistance(times, 9, 0.5, metricsFrom, metricsTo);
        rows.push_back({nice ? "/api/latest, 10 kept-alive clients at a lower priority, beside a watch of three at 9600 baud"
                             : "/api/latest, 10 kept-alive clients at the watch's priority",
                        latest, 0, "/s", ">= 5000 /s", latest >= 5000});
        // Clients on this machine at the watch's own priority take the processor from it: shown,
        // not judged.
        rows.push_back({"the watch's worst cycle from its slot meanwhile", slotLatest * 1000, 0, "ms",
                        nice ? "<= 25 ms" : "(shown)", !nice || slotLatest <= 0.025});
        rows.push_back({"/metrics, the same", metrics, 0, "/s", ">= 5000 /s", metrics >= 5000});
        rows.push_back({"the watch's worst cycle from its slot meanwhile", slotMetrics * 1000, 0, "ms",
                        nice ? "<= 25 ms" : "(shown)", !nice || slotMetrics <= 0.025});
    }
    const double stopSeconds = StopWatch(w);
    rows.push_back({"Ctrl+C to the program's end", stopSeconds * 1000, 0, "ms", "<= 500 ms", stopSeconds <= 0.5});

    // 2. A minute's history, then a day's.
    const char* chromium = argc > 3 ? argv[3] : nullptr;
    double chromiumMinute = -1;
    if (chromium != nullptr) {
        Watch m = StartWatch(argv[1], argv[2], base + "/m", {"--baud", "0", "--address", "1", "--address", "2",
                                                             "--address", "3", "--wander"},
                             {"--address", "1,2,3", "--watch", "1"});
        usleep(3000000);
        ChromiumToChart(chromium, m.dir, m.port);  // its first start writes its profile
        chromiumMinute = ChromiumToChart(chromium, m.dir, m.port);
        StopWatch(m);
    }
    constexpr long long DAY_RECORDS = 3LL * 86400;
    Watch d = StartWatch(argv[1], argv[2], base + "/d", {"--baud", "0", "--address", "1", "--address", "2", "--address",
                                                         "3", "--wander"},
                         {"--address", "1,2,3", "--watch", "0"});
    const double fillStart = Now();
    while (HistoryRecords(d.port) < DAY_RECORDS && Now() - fillStart < 1800) usleep(500000);
    const double fill = Now() - fillStart;
    // 3. 60 page clients beside the day's history, the watch going on at --watch 0 (a cycle
    // after the other: its hold-ups are the gaps between its requests): first 5 s without them,
    // then 5 s with them and a Prometheus's /metrics every 20 ms, then 10 clients asking
    // /api/latest, then /metrics, as fast as they can besides.
    const long long dayRecords = HistoryRecords(d.port);
    const double idleFrom = Now();
    usleep(5000000);
    const double idleTo = Now();
    double pagesFrom = 0, pagesTo = 0, latestLoaded = 0, metricsLoaded = 0, loadedFrom = 0, loadedTo = 0;
    long long views = 0;
    std::vector<double> metricsSeconds;
    {
        PageClients pages(d.port, 60);
        usleep(1000000);
        std::atomic<bool> probeStop{false};
        std::thread probe([&] { ProbeMetrics(d.port, probeStop, metricsSeconds); });
        pagesFrom = Now();
        const long long viewsBefore = pages.answers;
        usleep(5000000);
        pagesTo = Now();
        views = pages.answers - viewsBefore;
        probeStop = true;
        probe.join();
        loadedFrom = Now();
        latestLoaded = AnswersPerSecond(d.port, "/api/latest", 10, 5, true);
        metricsLoaded = AnswersPerSecond(d.port, "/metrics", 10, 5, true);
        loadedTo = Now();
    }
    const std::vector<double> dayTimes = RequestTimes(d.dir + "/sim.log");
    const double idleGap = WorstGap(dayTimes, idleFrom, idleTo);
    const double pagesGap = WorstGap(dayTimes, pagesFrom, pagesTo);
    const double loadedGap = WorstGap(dayTimes, loadedFrom, loadedTo);
    const double metricsP99 = Percentile(metricsSeconds, 0.99);
    std::printf("60 page clients beside %lld records: %.0f views a second; /metrics p50 %.1f ms, p99 %.1f ms (%zu asked); "
                "the watch's longest gap %.1f ms idle, %.1f ms with the pages, %.1f ms with the 10 clients besides\n",
                dayRecords, static_cast<double>(views) / (pagesTo - pagesFrom), Percentile(metricsSeconds, 0.5) * 1000,
                metricsP99 * 1000, metricsSeconds.size(), idleGap * 1000, pagesGap * 1000, loadedGap * 1000);
    rows.push_back({"/metrics every 20 ms beside 60 page clients polling /api/view, a day's history: p99", metricsP99 * 1000,
                    0, "ms", "<= 100 ms", metricsP99 >= 0 && metricsP99 <= 0.1});
    rows.push_back({"the watch's longest hold-up meanwhile (its longest gap between two requests; idle: shown below)",
                    pagesGap * 1000, 0, "ms", "<= 25 ms", pagesGap <= 0.025});
    rows.push_back({"the same, the watch idle of clients", idleGap * 1000, 0, "ms", "(shown)", true});
    rows.push_back({"/api/latest, 10 kept-alive clients at a lower priority, beside the 60 page clients", latestLoaded, 0, "/s",
                    ">= 5000 /s", latestLoaded >= 5000});
    rows.push_back({"/metrics, the same", metricsLoaded, 0, "/s", ">= 5000 /s", metricsLoaded >= 5000});
    rows.push_back({"the watch's longest hold-up meanwhile", loadedGap * 1000, 0, "ms", "(shown)", true});

    // The line falls silent: the watch now waits for replies that do not come, and leaves the
    // processor to the server and the browser, as a watch at 1 s would.
    kill(d.sim, SIGSTOP);
    const long peakKiB = PeakResidentKiB(d.program);
    Client c(d.port, 97);
    std::string body;
    double viewWorst = 0;
    size_t viewBytes = 0;
    for (int i = 0; i < 10; ++i) {
        const double start = Now();
        if (!c.Get("/api/view", body)) break;
        viewWorst = std::max(viewWorst, Now() - start);
        viewBytes = body.size();
    }
    double chromiumDay = -1;
    if (chromium != nullptr) {
        ChromiumToChart(chromium, d.dir, d.port);
        chromiumDay = ChromiumToChart(chromium, d.dir, d.port);
    }
    const long peakAfterKiB = PeakResidentKiB(d.program);
    kill(d.sim, SIGCONT);
    StopWatch(d);
    std::printf("a day's history (%lld records) gathered in %.0f s; /api/view %zu bytes\n", DAY_RECORDS, fill, viewBytes);
    rows.push_back({"peak resident memory with a day of three instruments at 1 s", std::max(peakKiB, peakAfterKiB) / 1024.0,
                    0, "MiB", "<= 64 MiB", std::max(peakKiB, peakAfterKiB) <= 64 * 1024});
    rows.push_back({"/api/view with that day, worst of 10 one after the other (its chart reduced when due, once for all)",
                    viewWorst * 1000, 0, "ms", "", true});
    if (chromium != nullptr) {
        rows.push_back({"Chromium, start to the charts drawn, a minute's history", chromiumMinute, 0, "s", "", chromiumMinute > 0});
        rows.push_back({"Chromium, start to the charts drawn, a day's history", chromiumDay, chromiumMinute, "s",
                        "the day adds <= 1 s", chromiumDay > 0 && chromiumDay - chromiumMinute <= 1.0});
    }
    Print(rows);
    ProcessSetup remove;
    remove.args = {"/bin/rm", "-rf", base};
    RunProcess(remove, 60);
    for (const Row& r : rows)
        if (!r.met) return 1;
    return 0;
}
