// For the tests of --serve against clients that do not play fair: a watch with --serve beside
// the simulator (run as given: under nice, as another user), clients from any address of the
// loopback (127.0.0.2 is another computer to the server), and what /proc says of the program.
// Every server here runs on the loopback with its own files in a temporary directory and is
// stopped by its process id.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/consumers.h"
#include "tests/e2e_support.h"

namespace serve_support {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A socket from source (an address of the loopback) connected to 127.0.0.1:port, or -1.
// receiveBuffer: a small window makes a slow reader of a long answer (0: the system's).
inline int ConnectFrom(int port, const char* source, int receiveBuffer = 0) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return s;
    close(s);
    return -1;
}

inline bool SendAll(int s, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the server closes, or limitSeconds; closed tells which.
inline std::string ReadToEnd(int s, double limitSeconds, bool* closed = nullptr) {
    const timeval bound{0, 50 * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string text;
    char bytes[65536];
    for (const Clock::time_point start = Clock::now(); SecondsSince(start) < limitSeconds;) {
        const ssize_t n = recv(s, bytes, sizeof bytes, 0);
        if (n > 0) {
            text.append(bytes, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            if (closed != nullptr) *closed = true;
            return text;
        }
    }
    if (closed != nullptr) *closed = false;
    return text;
}

// One HTTP/1.0 request from source, with the headers given (each ending in CRLF).
inline consumers::HttpAnswer HttpFrom(int port, const char* source, const std::string& target,
                           const std::string& headers = "Host: 127.0.0.1\r\n", const char* method = "GET") {
    consumers::HttpAnswer answer;
    const int s = ConnectFrom(port, source);
    if (s < 0) return answer;
    if (SendAll(s, std::string(method) + " " + target + " HTTP/1.0\r\n" + headers + "\r\n")) {
        const std::string text = ReadToEnd(s, 10);
        const size_t head = text.find("\r\n\r\n");
        if (text.compare(0, 9, "HTTP/1.1 ") == 0 || text.compare(0, 9, "HTTP/1.0 ") == 0) {
            answer.status = std::atoi(text.c_str() + 9);
            if (head != std::string::npos) answer.body = text.substr(head + 4);
        }
    }
    close(s);
    return answer;
}

// The watch with --serve beside the simulator, both started by `prefix` (nice, setpriv...),
// its output in a file; stopped by its process id.
class Watched {
public:
    struct Setup {
        std::vector<std::string> sim{"--address", "1"};
        std::vector<std::string> watch{"--address", "1", "--watch", "0.2"};
        std::vector<std::string> prefix;  // before each program: "/usr/bin/nice", "-n", "19"
        std::string serve = "0";          // --serve's value
        bool everyoneMayWrite = false;    // the folder open to the user the prefix runs them as
    };

    explicit Watched(const Setup& setup) : dir_(e2e::UniqueTempPath("serve-attack")) {
        mkdir(dir_.c_str(), 0700);
        if (setup.everyoneMayWrite) chmod(dir_.c_str(), 0777);
        std::vector<std::string> sim = setup.prefix;
        sim.insert(sim.end(), {SIM_PATH, "--baud", "0", "--link", dir_ + "/port", "--log", dir_ + "/sim.log"});
        sim.insert(sim.end(), setup.sim.begin(), setup.sim.end());
        sim_.reset(new e2e::BackgroundSimulator(sim, dir_ + "/port"));
        ProcessSetup run;
        run.args = setup.prefix;
        run.args.insert(run.args.end(), {TRIVELON_PATH, "--port", dir_ + "/port", "--serve", setup.serve});
        run.args.insert(run.args.end(), setup.watch.begin(), setup.watch.end());
        const int out = open((dir_ + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        run.stdoutFd = out;
        run.stderrFd = open((dir_ + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = StartProcess(run);
        close(out);
        close(run.stderrFd);
        // The address is printed before the page is served: its port, from the first URL.
        for (int i = 0; i < 400 && port_ == 0; ++i) {
            const std::string text = Output();
            const size_t at = text.find("http://");
            const size_t slash = at == std::string::npos ? at : text.find('/', at + 7);
            if (slash != std::string::npos) {
                const size_t colon = text.rfind(':', slash);
                port_ = std::atoi(text.c_str() + colon + 1);
            } else {
                usleep(25 * 1000);
            }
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
    std::string Output() const { return Slurp(dir_ + "/out.txt"); }
    std::string Errors() const { return Slurp(dir_ + "/err.txt"); }
    // Sends the signal; the seconds until the program has ended.
    double End(int signal, ProcessEnd& end) {
        const Clock::time_point start = Clock::now();
        kill(pid_, signal);
        WaitProcess(pid_, 30, end);
        pid_ = -1;
        return SecondsSince(start);
    }
    void Stop() {
        if (pid_ > 0) {
            ProcessEnd end;
            End(SIGINT, end);
        }
        if (sim_) sim_->Stop();
    }

private:
    std::string dir_;
    std::unique_ptr<e2e::BackgroundSimulator> sim_;
    pid_t pid_ = -1;
    int port_ = 0;
};

struct Answer {
    int status = 0;
    std::string head;  // the status line and the headers, to their empty line
    std::string body;
};

// The whole answers at the start of what a connection has received, each read to its
// Content-Length; heads[i]: the i-th answered a HEAD (no body after its headers). used: the
// bytes they took.
inline std::vector<Answer> SplitAnswers(const std::string& text, const std::vector<bool>& heads = {},
                                        size_t* used = nullptr) {
    std::vector<Answer> answers;
    size_t at = 0;
    for (;;) {
        const size_t end = text.find("\r\n\r\n", at);
        if (text.compare(at, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) break;
        Answer a;
        a.status = std::atoi(text.c_str() + at + 9);
        a.head = text.substr(at, end + 4 - at);
        const size_t length = a.head.find("\r\nContent-Length: ");
        const size_t size = length == std::string::npos ? 0 : std::strtoul(a.head.c_str() + length + 18, nullptr, 10);
        const bool head = answers.size() < heads.size() && heads[answers.size()];
        if (!head && text.size() < end + 4 + size) break;  // not all of it yet
        a.body = head ? std::string() : text.substr(end + 4, size);
        at = end + 4 + a.body.size();
        answers.push_back(a);
    }
    if (used != nullptr) *used = at;
    return answers;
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
    std::atomic<double> worst_{0};
    std::thread thread_;
};

// The program's peak resident memory (VmHWM), in KiB; -1 when /proc does not tell.
inline long PeakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct ThreadSchedule {
    int tid;
    std::string name;  // as the thread named itself
    int policy;        // SCHED_OTHER 0, SCHED_BATCH 3, SCHED_IDLE 5
    int nice;
};

// Each thread of the process, as /proc/PID/task/TID/stat has it.
inline std::vector<ThreadSchedule> Threads(pid_t pid) {
    std::vector<ThreadSchedule> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return threads;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string stat = Slurp(tasks + "/" + entry->d_name + "/stat");
        const size_t open = stat.find('(');
        const size_t name = stat.rfind(')');  // the name may hold spaces and parentheses
        if (open == std::string::npos || name == std::string::npos) continue;
        std::istringstream fields(stat.substr(name + 2));
        std::vector<std::string> f;
        for (std::string field; fields >> field;) f.push_back(field);
        // After the name: state is field 3, nice 19, policy 41 (man 5 proc).
        if (f.size() < 39) continue;
        threads.push_back(ThreadSchedule{std::atoi(entry->d_name), stat.substr(open + 1, name - open - 1),
                                         std::atoi(f[38].c_str()), std::atoi(f[16].c_str())});
    }
    closedir(dir);
    return threads;
}

constexpr double kMachineLateLimit = 0.025;  // a try on a machine later than this is run again

const std::string kLatest = "GET /api/latest HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

inline std::string Request(const std::string& target, const std::string& headers = "", const char* method = "GET") {
    return std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// "bytes=0-,0-,...": count ranges, each the whole answer.
inline std::string WholeRanges(int count) {
    std::string ranges = "bytes=0-";
    for (int i = 1; i < count; ++i) ranges += ",0-";
    return ranges;
}

// 127.0.a.b: a computer of its own to the server.
inline std::string Address(int a, int b) { return "127.0." + std::to_string(a) + "." + std::to_string(b); }

// Waits (polling) until the watch's history holds this much of /api/readings?since=0.
inline bool HistoryOf(int port, size_t bytes, double limitSeconds = 30) {
    for (const Clock::time_point start = Clock::now(); SecondsSince(start) < limitSeconds; usleep(50 * 1000))
        if (HttpFrom(port, "127.0.0.1", "/api/readings?since=0").body.size() >= bytes) return true;
    return false;
}

// A watch as fast as the line goes: a history soon, the readings' answer at its bound.
inline Watched::Setup FastWatch() {
    Watched::Setup setup;
    setup.watch = {"--address", "1", "--watch", "0"};
    return setup;
}

}  // namespace serve_support
