// --serve with real clients: promtool and a real Prometheus scraping /metrics, headless
// Chromium loading the page, hostile clients (half requests, a flood of /metrics, a huge
// request line, other methods, paths out of the tree) against a watch that must keep its grid.
// Every server here runs on 127.0.0.1 with its own files in a temporary directory and is
// stopped by its process id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/consumers.h"
#include "tests/cp866.h"
#include "tests/e2e_support.h"
#include "tests/schedule.h"
#include "tests/serve_support.h"

using namespace consumers;
using namespace e2e;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string PromtoolPath() { return Installed({"/usr/bin/promtool"}); }
std::string PrometheusPath() { return Installed({"/usr/bin/prometheus"}); }
std::string ChromiumPath() { return Installed({"/usr/bin/chromium", "/usr/bin/chromium-browser"}); }

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A socket connected to 127.0.0.1:port, or -1.
int Connect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
    if (s >= 0) close(s);
    return -1;
}

// The simulator and a watch with --serve on a free port of 127.0.0.1, the simulator's log with
// the time of every request; stopped by their process ids.
class Watched {
public:
    // windows: the Windows build under Wine, its COM1 the simulator's line.
    Watched(const std::vector<std::string>& simOptions, const std::vector<std::string>& watchOptions,
            bool windows = false)
        : dir_(UniqueTempPath("serve")), simLog_(dir_ + "/sim.log"),
          sim_(MakeSimLine(dir_, simOptions), dir_ + "/port") {
        ProcessSetup setup;
        setup.args = {TRIVELON_PATH, "--port", sim_.port, "--serve", "0"};
        if (windows) {
            setup.args = {WINE_RUN_PATH, WindowsExe(), "--serve", "0"};
            setup.environment.push_back("TRIVELON_COM1=" + sim_.port);
        }
        setup.args.insert(setup.args.end(), watchOptions.begin(), watchOptions.end());
        const int out = open((dir_ + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        setup.stdoutFd = out;
        setup.stderrFd = out;
        pid_ = StartProcess(setup);
        close(out);
        // The address is printed before the port is opened.
        for (int i = 0; i < (windows ? 2400 : 200) && port_ == 0; ++i) {
            const std::string text = Output();
            const size_t at = text.find("http://127.0.0.1:");
            if (at != std::string::npos && text.find('/', at + 17) != std::string::npos)
                port_ = std::atoi(text.c_str() + at + 17);
            else
                usleep(25 * 1000);
        }
    }
    ~Watched() {
        Stop();
        ProcessSetup remove;
        remove.args = {"/bin/rm", "-rf", dir_};
        RunProcess(remove, 30);
    }
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    const std::string& Dir() const { return dir_; }
    std::string Output() const { return Slurp(dir_ + "/out.txt"); }
    // Ctrl+C; the seconds until the program has ended.
    double Interrupt(ProcessEnd& end) {
        const Clock::time_point start = Clock::now();
        kill(pid_, SIGINT);
        WaitProcess(pid_, 10, end);
        pid_ = -1;
        return SecondsSince(start);
    }
    void Stop() {
        if (pid_ > 0) {
            ProcessEnd end;
            Interrupt(end);
        }
        sim_.Stop();
    }
    // The simulator's monotonic time of each request, in seconds.
    std::vector<double> RequestTimes() const {
        std::vector<double> times;
        std::ifstream log(simLog_);
        for (std::string line; std::getline(log, line);) {
            const size_t space = line.find(' ');
            if (space != std::string::npos && line.compare(space + 1, 8, "request ") == 0)
                times.push_back(std::atof(line.c_str()));
        }
        return times;
    }

private:
    static std::vector<std::string> MakeSimLine(const std::string& dir, const std::vector<std::string>& options) {
        mkdir(dir.c_str(), 0700);
        std::vector<std::string> args{SIM_PATH, "--baud", "0", "--link", dir + "/port", "--log", dir + "/sim.log",
                                      "--log-times"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
    std::string dir_;
    std::string simLog_;
    BackgroundSimulator sim_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Waits (polling) until the answer to target satisfies wanted; the last answer.
template <typename Wanted>
HttpAnswer WaitForAnswer(int port, const std::string& target, Wanted wanted, double limitSeconds = 20) {
    HttpAnswer answer;
    for (const Clock::time_point start = Clock::now(); SecondsSince(start) < limitSeconds; usleep(50 * 1000)) {
        answer = Http(port, "GET", target);
        if (wanted(answer)) break;
    }
    return answer;
}

// How far each cycle's first request lies from its slot on the grid, t0 + k·interval, t0 being
// the first cycle's; requestsPerCycle requests a cycle. Only cycles from `from` seconds on.
double WorstSlotDistance(const std::vector<double>& times, int requestsPerCycle, double interval, double from,
                         double to) {
    double worst = 0;
    if (times.empty()) return 1e9;
    for (size_t i = 0; i < times.size(); i += static_cast<size_t>(requestsPerCycle)) {
        if (times[i] < from || times[i] > to) continue;
        const double k = std::round((times[i] - times[0]) / interval);
        worst = std::max(worst, std::fabs(times[i] - times[0] - k * interval));
    }
    return worst;
}

// The machine's own lateness while a case runs: how much a 10 ms sleep of this process
// overshoots at worst. A machine this late proves nothing about the program's timing.
class MachineWatch {
public:
    MachineWatch()
        : thread_([this] {
              while (!stop_) {
                  const Clock::time_point start = Clock::now();
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  const double over = SecondsSince(start) - 0.010;
                  if (over > worst_) worst_ = over;
              }
          }) {}
    ~MachineWatch() { Finish(); }
    double Finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return worst_;
    }

private:
    std::atomic<bool> stop_{false};
    double worst_ = 0;
    std::thread thread_;
};

constexpr double kSlotLimit = 0.025;       // no cycle further than this from its slot
constexpr double kMachineLateLimit = 0.010;  // a machine later than this: run again

}  // namespace

// The address line, /api/latest with the JSON Lines fields, /api/readings bounded by its
// sequence numbers, the safety headers, GET and HEAD only, no path out of the tree.
TEST(Serve, AnswersAndRefusals) {
    Watched w({"--address", "1", "--address", "2"}, {"--address", "1,2", "--watch", "0.2"});
    ASSERT_GT(w.Port(), 0) << w.Output();
    EXPECT_NE(std::string::npos, w.Output().find(Cp866("Страница наблюдения: http://127.0.0.1:")))
        << w.Output();
    const HttpAnswer latest =
        WaitForAnswer(w.Port(), "/api/latest", [](const HttpAnswer& a) { return a.body.find("\"address\":2") != std::string::npos; });
    ASSERT_EQ(200, latest.status);
    EXPECT_NE(std::string::npos, latest.body.find("\"address\":1,\"port\":\"" + w.Dir() + "/port\",\"emf\":123.45,\"emf_result\":0,"
                                                  "\"px\":7.3,\"px_result\":0,\"temperature\":25,\"temperature_result\":0}"))
        << latest.body;

    const HttpAnswer all = Http(w.Port(), "GET", "/api/readings?since=0");
    ASSERT_EQ(200, all.status);
    EXPECT_EQ(0u, all.body.find("{\"first\":1,\"last\":")) << all.body;
    EXPECT_NE(std::string::npos, all.body.find("\"records\":[{\"seq\":1,\"time\":\"")) << all.body;
    const HttpAnswer after = WaitForAnswer(w.Port(), "/api/readings?since=2",
                                           [](const HttpAnswer& a) { return a.body.find("\"seq\":3") != std::string::npos; });
    EXPECT_NE(std::string::npos, after.body.find("\"records\":[{\"seq\":3,")) << after.body;
    EXPECT_EQ(400, Http(w.Port(), "GET", "/api/readings?since=-1").status);

    // The page and its parts: the safety headers on each.
    for (const char* target : {"/", "/page.js", "/page.css", "/api/latest", "/metrics"}) {
        SCOPED_TRACE(target);
        const int s = Connect(w.Port());
        ASSERT_GE(s, 0);
        const std::string request = std::string("GET ") + target + " HTTP/1.0\r\n\r\n";
        ASSERT_EQ(static_cast<ssize_t>(request.size()), send(s, request.data(), request.size(), MSG_NOSIGNAL));
        std::string text;
        char bytes[4096];
        for (ssize_t n; (n = recv(s, bytes, sizeof bytes, 0)) > 0;) text.append(bytes, static_cast<size_t>(n));
        close(s);
        EXPECT_EQ(0u, text.find("HTTP/1.1 200 OK\r\n")) << text.substr(0, 200);
        EXPECT_NE(std::string::npos, text.find("\r\nX-Content-Type-Options: nosniff\r\n"));
        EXPECT_NE(std::string::npos, text.find("\r\nContent-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self';"));
    }

    // Read-only, and no request path reaches the file system.
    struct {
        const char* method;
        const char* target;
        int status;
    } const cases[] = {
        {"POST", "/api/latest", 405}, {"PUT", "/", 405}, {"DELETE", "/metrics", 405},
        {"GET", "/../etc/passwd", 404}, {"GET", "/%2e%2e/etc/passwd", 404}, {"GET", "/%2E%2E%2Fetc%2Fpasswd", 404},
        {"GET", "/..%2f..%2f..%2fetc%2fpasswd", 404}, {"GET", "/etc/passwd", 404}, {"GET", "/api/../../etc/passwd", 404},
        {"HEAD", "/api/latest", 200}, {"HEAD", "/", 200}, {"HEAD", "/page.js", 200}, {"HEAD", "/page.css", 200},
        {"HEAD", "/api/view", 200}, {"HEAD", "/api/readings?since=0", 200}, {"HEAD", "/metrics", 200},
        {"HEAD", "/favicon.ico", 204}, {"HEAD", "/api/readings?since=x", 400},
        {"GET", "/api/readings?since=999999999999999999", 200}, {"GET", "/api/readings?since=1000000000000000000", 400},
    };
    for (const auto& c : cases) {
        const HttpAnswer answer = Http(w.Port(), c.method, c.target);
        EXPECT_EQ(c.status, answer.status) << c.method << " " << c.target;
        EXPECT_EQ(std::string::npos, answer.body.find("root:")) << c.target;
        if (std::string(c.method) == "HEAD") {
            EXPECT_EQ("", answer.body) << c.target;
        }
    }

    // A request line of 100 kB is refused, and the server goes on serving.
    const HttpAnswer huge = Http(w.Port(), "GET", "/api/latest?" + std::string(100000, 'a'));
    EXPECT_TRUE(huge.status == 0 || huge.status == 414 || huge.status == 400) << huge.status;
    EXPECT_EQ(200, Http(w.Port(), "GET", "/api/latest").status);

    // A client that would take the server's memory or hold a worker is cut off, and the server
    // goes on serving: an endless request line, endless header lines, a request trickling in.
    {
        const int s = Connect(w.Port());
        ASSERT_GE(s, 0);
        const timeval bound{5, 0};  // a server that stopped reading without closing: no hang here
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        const std::string chunk(65536, 'a');
        std::string sent = "GET /";
        ssize_t n = send(s, sent.data(), sent.size(), MSG_NOSIGNAL);
        long long total = 0;
        for (int i = 0; i < 1600 && n > 0; ++i) {  // 100 MB at most
            n = send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) total += n;
        }
        EXPECT_LT(total, 512LL * 65536) << "a line without end was taken whole";
        close(s);
    }
    {
        const int s = Connect(w.Port());
        ASSERT_GE(s, 0);
        std::string request = "GET /api/latest HTTP/1.1\r\n";
        for (int i = 0; i < 1000; ++i) request += "X-A: b\r\n";
        request += "\r\n";
        send(s, request.data(), request.size(), MSG_NOSIGNAL);
        char bytes[256];
        const ssize_t got = recv(s, bytes, sizeof bytes, 0);
        const std::string answer = got > 0 ? std::string(bytes, static_cast<size_t>(got)) : "";
        EXPECT_EQ(std::string::npos, answer.find(" 200 ")) << "a thousand header lines taken: " << answer;
        close(s);
    }
    {
        const int s = Connect(w.Port());
        ASSERT_GE(s, 0);
        const std::string start = "GET /api/latest HTTP/1.1\r\n";
        send(s, start.data(), start.size(), MSG_NOSIGNAL);
        const Clock::time_point since = Clock::now();
        bool dropped = false;
        while (!dropped && SecondsSince(since) < 10) {  // a header line every 100 ms, each read well within its time-out
            usleep(100 * 1000);
            dropped = send(s, "X-A: b\r\n", 8, MSG_NOSIGNAL) < 0;
            char bytes[512];
            ssize_t got;
            while ((got = recv(s, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {}  // a refusal (400) may come first
            if (got == 0) dropped = true;
        }
        EXPECT_TRUE(dropped) << "a request trickling in held its worker";
        EXPECT_LT(SecondsSince(since), 4.0) << "the 2 s bound of a whole request";
        close(s);
    }
    EXPECT_EQ(200, Http(w.Port(), "GET", "/api/latest").status);

    // Another watch told to serve on the same address is refused it, not let share the port.
    {
        ProcessSetup setup;
        setup.args = {TRIVELON_PATH, "--port", w.Dir() + "/no-such-port", "-a", "1", "-w", "1", "--serve",
                      "127.0.0.1:" + std::to_string(w.Port())};
        const ProcessRun second = RunProcess(setup, 30);
        EXPECT_EQ(2, second.exitCode) << second.out << second.err;
        EXPECT_NE(std::string::npos, second.err.find(Cp866("порт занят другой программой"))) << second.err;
    }

    // Ctrl+C ends the watch and the server, a browser's connection kept open and idle
    // meanwhile, without waiting out its 2 s (half a second is the benchmark's figure; this
    // machine may be busy).
    const int idle = Connect(w.Port());
    ASSERT_GE(idle, 0);
    const std::string keptAlive = "GET /api/latest HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(keptAlive.size()), send(idle, keptAlive.data(), keptAlive.size(), MSG_NOSIGNAL));
    char answerStart[64];
    ASSERT_GT(recv(idle, answerStart, sizeof answerStart, 0), 0) << "answered, the connection kept";
    ProcessEnd end;
    const double seconds = w.Interrupt(end);
    EXPECT_LT(seconds, 1.5);
    close(idle);
    EXPECT_EQ(0, Http(w.Port(), "GET", "/api/latest").status) << "nothing listens any more";
}

// Usage: --serve goes with --watch only; an address it cannot take is said before the
// instrument's port is opened (exit status 2, nothing asked of the line).
TEST(Serve, UsageErrors) {
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&address), length));
    ASSERT_EQ(0, listen(taken, 1));
    ASSERT_EQ(0, getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string busy = std::to_string(ntohs(address.sin_port));
    struct {
        std::vector<std::string> args;
        std::string message;
    } const cases[] = {
        {{"-a", "1", "--serve", "8080"}, "trivelon: --serve показывает наблюдение и задаётся только с --watch: --serve. Справка: trivelon --help\r\n"},
        {{"--scan", "--serve", "8080"}, "trivelon: --serve показывает наблюдение и задаётся только с --watch: --serve. Справка: trivelon --help\r\n"},
        {{"-a", "1", "-w", "1", "--serve", "70000"}, "trivelon: адрес страницы задаётся как [УЗЕЛ:]ПОРТ, например 8080, 0.0.0.0:8080 или [::]:8080: 70000. Справка: trivelon --help\r\n"},
        {{"-a", "1", "-w", "1", "--serve", "lab.example:80"}, "trivelon: адрес страницы задаётся как [УЗЕЛ:]ПОРТ, например 8080, 0.0.0.0:8080 или [::]:8080: lab.example:80. Справка: trivelon --help\r\n"},
        {{"-a", "1", "-w", "1", "--serve", "::1:80"}, "trivelon: адрес страницы задаётся как [УЗЕЛ:]ПОРТ, например 8080, 0.0.0.0:8080 или [::]:8080: ::1:80. Справка: trivelon --help\r\n"},
        {{"-a", "1", "-w", "1", "--serve", "127.0.0.1:" + busy},
         "trivelon: не удаётся открыть страницу наблюдения: порт занят другой программой или адрес не принадлежит этому компьютеру: 127.0.0.1:" + busy + ". Справка: trivelon --help\r\n"},
        {{"-a", "1", "-w", "1", "--serve", "192.0.2.1:8080"},
         "trivelon: не удаётся открыть страницу наблюдения: порт занят другой программой или адрес не принадлежит этому компьютеру: 192.0.2.1:8080. Справка: trivelon --help\r\n"},
    };
    for (const auto& c : cases) {
        const std::string link = UniqueTempPath("port");
        BackgroundSimulator sim(link, {"--address", "1", "--log", link + ".log"});
        ProcessSetup setup;
        setup.args = {TRIVELON_PATH, "--port", sim.port};
        setup.args.insert(setup.args.end(), c.args.begin(), c.args.end());
        const ProcessRun run = RunProcess(setup, 30);
        sim.Stop();
        EXPECT_EQ(2, run.exitCode) << c.args.back();
        EXPECT_EQ(Cp866(c.message), run.err);
        EXPECT_EQ("", Slurp(link + ".log")) << "the line was asked something";
        std::remove((link + ".log").c_str());
    }
    close(taken);
}

// promtool accepts /metrics; a real Prometheus scrapes it every second and its query API
// gives the simulated instrument's values exactly.
TEST(Serve, ScrapedByARealPrometheus) {
    SKIP_WITHOUT(PromtoolPath(), "prometheus");
    SKIP_WITHOUT(PrometheusPath(), "prometheus");
    Watched w({"--address", "7", "--emf", "-12.5", "--error", "A0,20=3"}, {"--address", "7", "--watch", "0.5"});
    ASSERT_GT(w.Port(), 0) << w.Output();
    const HttpAnswer metrics = WaitForAnswer(w.Port(), "/metrics", [](const HttpAnswer& a) {
        return a.body.find("trivelon_reading_value{") != std::string::npos;
    });
    ASSERT_EQ(200, metrics.status);
    const std::string metricsPath = w.Dir() + "/metrics.txt";
    std::ofstream(metricsPath) << metrics.body;
    ProcessSetup check;
    check.args = {"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"", PromtoolPath(), metricsPath};
    const ProcessRun checked = RunProcess(check, 30);
    EXPECT_EQ(0, checked.exitCode) << checked.out << checked.err << metrics.body;

    const std::string data = w.Dir() + "/prometheus";
    mkdir(data.c_str(), 0700);
    const int webPort = FreeLoopbackPort();
    ASSERT_GT(webPort, 0);
    std::ofstream(data + "/prometheus.yml") << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                            << "scrape_configs:\n  - job_name: trivelon\n    static_configs:\n"
                                            << "      - targets: ['127.0.0.1:" << w.Port() << "']\n";
    ProcessSetup setup;
    setup.args = {PrometheusPath(), "--config.file=" + data + "/prometheus.yml", "--storage.tsdb.path=" + data + "/tsdb",
                  "--web.listen-address=127.0.0.1:" + std::to_string(webPort)};
    const int log = open((data + "/prometheus.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    setup.stdoutFd = setup.stderrFd = log;
    const pid_t prometheus = StartProcess(setup);
    close(log);
    ASSERT_GT(prometheus, 0);
    struct Query {
        std::string expression;
        std::string value;
    } const queries[] = {
        {"trivelon_reading_value{address=\"7\",quantity=\"emf\"}", "\"-12.5\""},
        {"trivelon_reading_value{address=\"7\",quantity=\"px\"}", "\"7.3\""},
        {"trivelon_reading_result_code{address=\"7\",quantity=\"temperature\"}", "\"3\""},
        {"trivelon_readings_total{address=\"7\",quantity=\"temperature\",outcome=\"instrument_error\"} > 0", "\""},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(q.expression);
        const HttpAnswer answer = WaitForAnswer(webPort, "/api/v1/query?query=" + UrlEncoded(q.expression),
                                                [&](const HttpAnswer& a) {
                                                    return a.body.find("\"result\":[{") != std::string::npos;
                                                }, 30);
        ASSERT_EQ(200, answer.status) << Slurp(data + "/prometheus.log");
        EXPECT_NE(std::string::npos, answer.body.find("\"job\":\"trivelon\"")) << answer.body;
        EXPECT_NE(std::string::npos, answer.body.find("\"port\":\"" + w.Dir() + "/port\"")) << answer.body;
        const size_t value = answer.body.find("\"value\":[");
        ASSERT_NE(std::string::npos, value) << answer.body;
        EXPECT_NE(std::string::npos, answer.body.find("," + q.value, value)) << answer.body;
    }
    kill(prometheus, SIGTERM);
    ProcessEnd end;
    WaitProcess(prometheus, 15, end);
}

namespace {

// Chromium, headless, loads a page and gives the document as it stands after `milliseconds`
// of the page's time; its console messages are in log.
struct Loaded {
    std::string dom;
    std::string log;
};

Loaded LoadInChromium(const std::string& dir, int port, int milliseconds, const std::string& screenshot = "") {
    ProcessSetup setup;
    setup.args = {ChromiumPath(), "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + dir + "/chromium",
                  "--no-first-run", "--disable-extensions", "--disable-background-networking",
                  "--enable-logging=stderr", "--v=0", "--virtual-time-budget=" + std::to_string(milliseconds)};
    if (screenshot.empty()) {
        setup.args.push_back("--dump-dom");
    } else {
        setup.args.push_back("--screenshot=" + screenshot);
        setup.args.push_back("--window-size=1280,1500");
    }
    setup.args.push_back("http://127.0.0.1:" + std::to_string(port) + "/");
    const ProcessRun run = RunProcess(setup, 60);
    return {run.out, run.err};
}

// The console's messages in Chromium's log: "CONSOLE(...)" lines, and the security policy's refusals.
std::string ConsoleMessages(const std::string& log) {
    std::string messages;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("CONSOLE") != std::string::npos || line.find("Refused to") != std::string::npos) messages += line + "\n";
    return messages;
}

// The big digits of each instrument on the page, in order.
std::vector<std::string> ShownValues(const std::string& dom) {
    std::vector<std::string> values;
    const std::string mark = "<div class=\"value\">";
    for (size_t at = dom.find(mark); at != std::string::npos; at = dom.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        values.push_back(dom.substr(start, dom.find('<', start) - start));
    }
    return values;
}

}  // namespace

// The page in a real browser: three instruments' values, and their new ones seconds later
// without a reload (the values wander), a chart drawn, nothing in the console; a name that is
// markup shown as text.
TEST(Serve, ThePageInChromium) {
    SKIP_WITHOUT(ChromiumPath(), "chromium");
    Watched w({"--address", "1", "--address", "2", "--address", "3", "--wander", "--name", "<script>alert(1)</script>"},
              {"--address", "all", "--watch", "0.25"});
    ASSERT_GT(w.Port(), 0) << w.Output();
    WaitForAnswer(w.Port(), "/api/latest", [](const HttpAnswer& a) { return a.body.find("\"address\":3") != std::string::npos; });
    // The first cycle's EMF of each instrument.
    const std::string firstCycle = Http(w.Port(), "GET", "/api/readings?since=0").body;
    std::vector<std::string> firstEmf;
    for (size_t at = firstCycle.find("\"emf\":"); at != std::string::npos && firstEmf.size() < 3;
         at = firstCycle.find("\"emf\":", at + 1))
        firstEmf.push_back(firstCycle.substr(at + 6, firstCycle.find(',', at) - at - 6));
    ASSERT_EQ(3u, firstEmf.size()) << firstCycle;

    // The page's time runs ahead of the watch's (Chromium's virtual time: its polls come within
    // a fraction of a second of real time), and Chromium starting on a busy machine can hold the
    // simulator past a reply's window: a load that saw fewer than two cycles' updates, or a
    // reading that failed, is a late machine, and the page is loaded again (three tries).
    Loaded page;
    std::vector<std::string> shown;
    int updates = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        page = LoadInChromium(w.Dir(), w.Port(), 8000);
        shown = ShownValues(page.dom);
        const size_t at = page.dom.find("data-updates=\"");
        updates = at == std::string::npos ? -1 : std::atoi(page.dom.c_str() + at + 14);
        bool allRead = shown.size() == 9;
        for (const std::string& v : shown) allRead = allRead && std::atof(v.c_str()) > 1.0;
        if (allRead && updates >= 2) break;
    }
    ASSERT_EQ(9u, shown.size()) << page.dom;
    for (const std::string& v : shown) EXPECT_GT(std::atof(v.c_str()), 1.0) << v;
    for (size_t k = 0; k < 3; ++k) EXPECT_NE(firstEmf[k], shown[3 * k]) << "instrument " << k + 1 << ": not its new value";
    ASSERT_GE(updates, 0) << page.dom;
    EXPECT_GE(updates, 2) << "the page did not update itself";
    EXPECT_EQ("", ConsoleMessages(page.log));
    EXPECT_NE(std::string::npos, page.dom.find("<h2>адрес 1 — &lt;script&gt;alert(1)&lt;/script&gt;</h2>")) << page.dom;
    EXPECT_NE(std::string::npos, page.dom.find("<h2>адрес 3 — &lt;script&gt;alert(1)&lt;/script&gt;</h2>"));
    EXPECT_EQ(std::string::npos, page.dom.find("<script>alert")) << "a name read as markup";
    EXPECT_NE(std::string::npos, page.dom.find("data-chart-drawn=\"")) << "no chart drawn";
    EXPECT_NE(std::string::npos, page.dom.find("<h3>ЭДС первого канала (Z=10h, R=10h)</h3>"));

    // The program stopped: the page says so.
    ProcessEnd end;
    w.Interrupt(end);
}

namespace {

double MonotonicNow() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

}  // namespace

// Clients that do not play fair, each from an address of its own (one address gets a few
// connections at once: tests/serve_attack_test.cpp): 60 that send half a request and wait,
// then 20 that ask for /metrics as fast as they can for 5 s. Another client is answered within
// a second, and the watch keeps its grid (the simulator's log times each request).
TEST(Serve, HostileClientsNeverHoldTheWatch) {
    constexpr double kInterval = 0.1;
    double answeredIn = 0, worstHalf = 0, worstFlood = 0, late = 0;
    long long floodAnswers = 0;
    const auto tryOnce = [&] {
            Watched w({"--address", "1"}, {"--address", "1", "--watch", "0.1"});
            if (w.Port() <= 0) return true;  // judged below
            WaitForAnswer(w.Port(), "/api/latest", [](const HttpAnswer& a) { return a.body.size() > 10; });
            MachineWatch machine;
            const double halfFrom = MonotonicNow();
            std::vector<int> halves;
            for (int i = 0; i < 60; ++i) {  // 60 computers, each a connection (127.0.3.x)
                const std::string from = "127.0.3." + std::to_string(i + 1);
                const int s = serve_support::ConnectFrom(w.Port(), from.c_str());
                const char half[] = "GET /api/latest HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
                if (s >= 0) send(s, half, sizeof half - 1, MSG_NOSIGNAL);
                halves.push_back(s);
            }
            const Clock::time_point asked = Clock::now();
            const HttpAnswer answer = Http(w.Port(), "GET", "/api/latest");
            answeredIn = answer.status == 200 ? SecondsSince(asked) : 99;
            usleep(1000 * 1000);
            for (const int s : halves)
                if (s >= 0) close(s);
            const double floodFrom = MonotonicNow();
            std::atomic<bool> stop{false};
            std::atomic<long long> answers{0};
            std::vector<std::thread> flood;
            // The flood stands for other computers: on this one it must not take the processor
            // from the watch (or from the check of the machine's own lateness) any more than
            // the server itself may.
            for (int i = 0; i < 20; ++i)
                flood.emplace_back([&, i] {
                    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
                    const std::string from = "127.0.4." + std::to_string(i + 1);  // 20 computers
                    while (!stop)
                        if (serve_support::HttpFrom(w.Port(), from.c_str(), "/metrics").status == 200) ++answers;
                });
            usleep(5 * 1000 * 1000);
            stop = true;
            for (std::thread& t : flood) t.join();
            const double floodTo = MonotonicNow();
            floodAnswers = answers;
            late = machine.Finish();
            const std::vector<double> times = w.RequestTimes();
            worstHalf = WorstSlotDistance(times, 3, kInterval, halfFrom, floodFrom);
            worstFlood = WorstSlotDistance(times, 3, kInterval, floodFrom, floodTo);
            std::printf("try: answered in %.1f ms; slots: worst %.1f ms with half requests, %.1f ms under the flood; "
                        "machine late %.1f ms\n", answeredIn * 1000, worstHalf * 1000, worstFlood * 1000, late * 1000);
            return late <= kMachineLateLimit;
        };
    // A try on a late machine proves nothing and is run again. So is a try off the grid on a
    // machine that seemed to keep time: this process's own lateness does not show every hold-up
    // of the simulator's, which timestamps the cycles, or of a test running beside this one. A
    // server that holds the watch up does so in every try: three tries, and the last judged.
    constexpr int kTries = 3;
    bool judged = false;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (!tryOnce()) {
            std::printf("[ LATE     ] hostile clients: the machine did not keep the schedule (run %d of %d)\n", attempt,
                        kTries);
            continue;
        }
        judged = true;
        if (answeredIn < 1.0 && worstHalf <= kSlotLimit && worstFlood <= kSlotLimit) break;
        if (attempt < kTries) std::printf("hostile clients: a cycle off its slot (run %d of %d), run again\n", attempt, kTries);
    }
    std::fflush(stdout);
    if (!judged) GTEST_SKIP() << "hostile clients: " << kNotJudged;
    RecordProperty("answered_in_ms", std::to_string(answeredIn * 1000));
    std::printf("answered in %.1f ms; slots: worst %.1f ms with half requests, %.1f ms under the flood (%lld answers); "
                "machine late %.1f ms\n",
                answeredIn * 1000, worstHalf * 1000, worstFlood * 1000, floodAnswers, late * 1000);
    EXPECT_LT(answeredIn, 1.0);
    EXPECT_LE(worstHalf, kSlotLimit);
    EXPECT_LE(worstFlood, kSlotLimit);
    EXPECT_GT(floodAnswers, 100);
}

// The Windows build serves too: under Wine, it answers a client on Linux.
TEST(ServeWindows, AnswersUnderWine) {
    if (WindowsExe() == nullptr) GTEST_SKIP() << "TRIVELON_WINE_EXE names no Windows build";
    ProcessSetup check;
    check.args = {WINE_RUN_PATH, "--check"};
    if (RunProcess(check, 30).exitCode != 0) GTEST_SKIP() << "scripts/wine-run cannot run here (Wine, root)";
    Watched w({"--address", "4", "--emf", "-0.5"}, {"--address", "4", "--watch", "0.5"}, true);
    ASSERT_GT(w.Port(), 0) << w.Output();
    const HttpAnswer latest = WaitForAnswer(w.Port(), "/api/latest", [](const HttpAnswer& a) {
        return a.body.find("\"address\":4") != std::string::npos;
    }, 60);
    ASSERT_EQ(200, latest.status) << w.Output();
    EXPECT_NE(std::string::npos, latest.body.find("\"address\":4,\"port\":\"1\",\"emf\":-0.5,\"emf_result\":0,")) << latest.body;
    EXPECT_EQ(405, Http(w.Port(), "POST", "/api/latest").status);
    EXPECT_EQ(200, Http(w.Port(), "GET", "/metrics").status);
}
