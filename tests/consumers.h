// The programs that take the readings in the tests, as a lab takes them: Python's json module
// made strict (no NaN or Infinity, no duplicate key, UTF-8 only), jq, and a real InfluxDB 1.x
// server started on the loopback with its own configuration and directories, stopped by its
// process id. Each is looked for where Debian installs it; a case that needs one that is not
// there is skipped, naming the package.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/ser2net_support.h"

namespace consumers {

inline std::string Installed(std::initializer_list<const char*> paths) {
    for (const char* path : paths)
        if (access(path, X_OK) == 0) return path;
    return "";
}

inline std::string PythonPath() { return Installed({"/usr/bin/python3", "/usr/local/bin/python3"}); }
inline std::string JqPath() { return Installed({"/usr/bin/jq", "/usr/local/bin/jq"}); }
inline std::string TmuxPath() { return Installed({"/usr/bin/tmux", "/usr/local/bin/tmux"}); }
inline std::string InfluxdPath() { return Installed({"/usr/bin/influxd", "/usr/sbin/influxd", "/usr/local/bin/influxd"}); }

#define SKIP_WITHOUT(path, package) \
    if ((path).empty()) GTEST_SKIP() << package " is not installed (sudo apt-get install -y " package ")"

// Reads JSON the strictest way Python's json module does (NaN, Infinity and -Infinity refused,
// a key twice refused, bytes that are not UTF-8 refused, control characters in strings refused)
// and prints each value on a line of its own, the values of one object tab-separated as
// key=TYPE:value: i: an integer, n: another number (Python's repr, the shortest that reads
// back), s: a string, null. "lines FILE": a JSON Lines file, which must end with LF and hold
// nothing but one object a line. "influx FILE": an InfluxDB /query answer, a line a point,
// its columns in order.
inline const char kCanonical[] = R"PY(
import json, sys

def refuse(constant):
    raise ValueError('not JSON: ' + constant)

def pairs(items):
    keys = [k for k, _ in items]
    if len(set(keys)) != len(keys):
        raise ValueError('a key twice')
    return items

def load(text):
    return json.loads(text, parse_constant=refuse, object_pairs_hook=pairs)

def show(value):
    if value is None:
        return 'null'
    if isinstance(value, bool):
        return 'b:' + str(value)
    if isinstance(value, int):
        return 'i:%d' % value
    if isinstance(value, float):
        return 'n:' + repr(value)
    if isinstance(value, str):
        return 's:' + value
    raise ValueError('not a plain value: %r' % (value,))

mode, path = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read().decode('utf-8', 'strict')
if mode == 'lines':
    if not data.endswith('\n'):
        raise ValueError('the last line has no LF')
    for line in data[:-1].split('\n'):
        items = load(line)
        if not isinstance(items, list):
            raise ValueError('a line that is not an object')
        print('\t'.join(k + '=' + show(v) for k, v in items))
else:
    answer = dict(load(data))
    for result in answer['results']:
        for series in dict(result).get('series', []):
            series = dict(series)
            for values in series['values']:
                print('\t'.join(c + '=' + show(v) for c, v in zip(series['columns'], values)))
)PY";

// The canonical lines of a file (mode "lines" or "influx"); ok is false, with Python's complaint
// in error, when it is not JSON as above.
struct Canonical {
    bool ok = false;
    std::vector<std::vector<std::pair<std::string, std::string>>> objects;  // key, TYPE:value
    std::string error;
};

inline Canonical ReadStrictly(const std::string& mode, const std::string& path) {
    const std::string script = path + ".canonical.py";
    std::ofstream(script) << kCanonical;
    ProcessSetup setup;
    setup.args = {PythonPath(), script, mode, path};
    const ProcessRun run = RunProcess(setup, 30);
    std::remove(script.c_str());
    Canonical canonical;
    canonical.ok = run.exitCode == 0;
    canonical.error = run.err;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::pair<std::string, std::string>> object;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) {
            const size_t equals = field.find('=');
            object.emplace_back(field.substr(0, equals), equals == std::string::npos ? "" : field.substr(equals + 1));
        }
        canonical.objects.push_back(object);
    }
    return canonical;
}

// A filter of jq over a file: its output, and its exit status (0: every input was JSON).
inline ProcessRun Jq(const std::vector<std::string>& arguments, const std::string& path) {
    ProcessSetup setup;
    setup.args = {JqPath()};
    setup.args.insert(setup.args.end(), arguments.begin(), arguments.end());
    setup.args.push_back(path);
    return RunProcess(setup, 30);
}

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string body;
};

// One HTTP/1.0 request to 127.0.0.1:port (the answer is then never chunked, and ends when the
// server closes), bounded by time.
inline HttpAnswer Http(int port, const std::string& method, const std::string& target, const std::string& body = "") {
    HttpAnswer answer;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return answer;
    timeval limit{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return answer;
    }
    const std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string text;
    char bytes[4096];
    for (ssize_t n; (n = recv(s, bytes, sizeof bytes, 0)) > 0;) text.append(bytes, static_cast<size_t>(n));
    close(s);
    const size_t head = text.find("\r\n\r\n");
    if (text.compare(0, 9, "HTTP/1.0 ") != 0 && text.compare(0, 9, "HTTP/1.1 ") != 0) return answer;
    answer.status = std::atoi(text.c_str() + 9);
    if (head != std::string::npos) answer.body = text.substr(head + 4);
    return answer;
}

// A query string's value, percent-encoded.
inline std::string UrlEncoded(const std::string& text) {
    std::string encoded;
    char hex[4];
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.') {
            encoded += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return encoded;
}

// InfluxDB 1.x on the loopback: its configuration, meta, data and WAL directories in dir, HTTP
// on a free port of 127.0.0.1, its RPC service too (never the default :8088 of every address),
// no reporting, no monitor database; stopped by its process id.
class Influxd {
public:
    explicit Influxd(const std::string& dir) : dir_(dir) {
        mkdir(dir_.c_str(), 0700);
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) ready_ = Start();
    }
    ~Influxd() {
        Stop();
        ProcessSetup remove;
        remove.args = {"/bin/rm", "-rf", dir_};
        RunProcess(remove, 30);
    }
    Influxd(const Influxd&) = delete;
    Influxd& operator=(const Influxd&) = delete;

    bool Ready() const { return ready_; }
    int Port() const { return httpPort_; }
    std::string Log() const {
        std::ifstream in(dir_ + "/influxd.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        ProcessEnd end;
        WaitProcess(pid_, 10, end);
        pid_ = -1;
    }

    // A statement of InfluxQL (CREATE DATABASE ...), as the HTTP API takes it.
    HttpAnswer Query(const std::string& statement, const std::string& database = "") const {
        std::string target = "/query?q=" + UrlEncoded(statement) + "&epoch=ns";
        if (!database.empty()) target += "&db=" + UrlEncoded(database);
        return Http(httpPort_, statement.compare(0, 6, "SELECT") == 0 ? "GET" : "POST", target);
    }
    // Lines of the protocol written as a file is written: the whole file in one request, its
    // times in nanoseconds.
    HttpAnswer Write(const std::string& database, const std::string& lines) const {
        return Http(httpPort_, "POST", "/write?db=" + UrlEncoded(database) + "&precision=ns", lines);
    }

private:
    bool Start() {
        httpPort_ = e2e::FreeLoopbackPort();
        const int rpcPort = e2e::FreeLoopbackPort();
        if (httpPort_ == 0 || rpcPort == 0 || httpPort_ == rpcPort) return false;
        std::ofstream config(dir_ + "/influxd.conf", std::ios::trunc);
        config << "reporting-disabled = true\n"
               << "bind-address = \"127.0.0.1:" << rpcPort << "\"\n"
               << "[meta]\n  dir = \"" << dir_ << "/meta\"\n"
               << "[data]\n  dir = \"" << dir_ << "/data\"\n  wal-dir = \"" << dir_ << "/wal\"\n"
               << "  query-log-enabled = false\n"
               << "[http]\n  enabled = true\n  bind-address = \"127.0.0.1:" << httpPort_ << "\"\n"
               << "  log-enabled = false\n"
               << "[monitor]\n  store-enabled = false\n"
               << "[continuous_queries]\n  enabled = false\n";
        config.close();
        ProcessSetup setup;
        setup.args = {InfluxdPath(), "-config", dir_ + "/influxd.conf"};
        const int log = open((dir_ + "/influxd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        setup.stdoutFd = setup.stderrFd = log;
        pid_ = StartProcess(setup);
        if (log >= 0) close(log);
        // It answers /ping within a second or two; 20 s is far beyond a busy machine's delay.
        for (int i = 0; i < 400 && pid_ > 0; ++i) {
            if (Http(httpPort_, "GET", "/ping").status == 204) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            usleep(50 * 1000);
        }
        Stop();
        return false;
    }

    std::string dir_;
    pid_t pid_ = -1;
    int httpPort_ = 0;
    bool ready_ = false;
};

}  // namespace consumers
