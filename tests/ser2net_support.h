// ser2net, a real serial device server, serving one serial device (in the tests a simulator's
// pseudo-terminal, named by its link) on two ports of the loopback: raw TCP, and Telnet with
// the COM-PORT-OPTION (RFC 2217). One program at a time: a new connection takes the line.
//
// Its configuration is always our own file (-c): the package's default one maps ports to
// /dev/ttyS0 and /dev/ttyS1, which may be the machine's console. Where the repository's
// neighbour no-console-port can run, ser2net runs through it, with /dev/ttyS* out of reach.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process.h"

namespace e2e {

enum class Accepter { Raw, Rfc2217 };

// The installed ser2net; empty when there is none.
inline std::string Ser2netPath() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/local/sbin/ser2net", "/usr/bin/ser2net"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

// Why the ser2net cases cannot run here, or nullptr when they can.
inline const char* Ser2netMissing() {
    return Ser2netPath().empty() ? "ser2net is not installed (sudo apt-get install -y ser2net)" : nullptr;
}

// The guard that runs a command with /dev/ttyS* bound over, when it exists and can run here
// (it needs root); empty otherwise. Looked for once.
inline const std::string& ConsoleGuard() {
    static const std::string guard = [] {
        for (const std::string& path : {std::string("/work/shared/tools/no-console-port"),
                                       std::string(SOURCE_DIR) + "/../shared/tools/no-console-port"}) {
            if (access(path.c_str(), X_OK) != 0) continue;
            ProcessSetup setup;
            setup.args = {path, "/bin/true"};
            const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
            setup.stderrFd = devNull;
            const ProcessRun run = RunProcess(setup, 10);
            close(devNull);
            if (run.exitCode == 0) return path;
        }
        return std::string();
    }();
    return guard;
}

// A port of the loopback that was free a moment ago (whoever binds it first gets it).
inline int FreeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0) close(s);
    return port;
}

// Whether a socket listens on 127.0.0.1:port, by the kernel's own table: connections to it are
// then accepted (queued until the server takes them). Looking is not connecting: a connection
// would have ser2net open the device, and a new one coming while it closes that session could
// find the line taken.
inline bool ListeningOnLoopback(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        unsigned address = 0, localPort = 0, state = 0;
        // "  0: 0100007F:1F90 00000000:0000 0A ...": the address as the kernel holds it
        if (std::sscanf(line.c_str(), " %*d: %X:%X %*X:%*X %X", &address, &localPort, &state) == 3 &&
            address == htonl(INADDR_LOOPBACK) && static_cast<int>(localPort) == port && state == 0x0A)
            return true;
    }
    return false;
}

// ser2net started on the device (a path or a link to it), its connector at the given speed
// (8 data bits, no parity, 1 stop bit, modem lines ignored), stopped by its process id when
// this goes. Its configuration, pid file and output are files beside the device's link.
// passOnAtOnce: each byte passed on as it comes (chardelay: false), not once the line has been
// quiet for two characters' time (20 ms at most), as ser2net does by default.
class Ser2net {
public:
    explicit Ser2net(const std::string& device, int speed = 9600, bool passOnAtOnce = false)
        : files_(device + ".ser2net"), passOnAtOnce_(passOnAtOnce) {
        const std::string path = Ser2netPath();
        if (path.empty()) {
            log_ = Ser2netMissing();
            return;
        }
        // A free port may be taken by someone else before ser2net binds it: then it listens on
        // the other one only, and is started again with two new ports.
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) ready_ = Start(path, device, speed);
    }
    ~Ser2net() {
        Stop();
        for (const char* suffix : {".yaml", ".pid", ".log"}) std::remove((files_ + suffix).c_str());
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Both ports listen.
    bool Ready() const { return ready_; }
    std::string Url(Accepter accepter) const {
        return accepter == Accepter::Raw ? "tcp://127.0.0.1:" + std::to_string(rawPort_)
                                         : "rfc2217://127.0.0.1:" + std::to_string(telnetPort_);
    }
    // What it wrote, and why it is not ready, for a failure's message.
    std::string Log() const {
        std::ifstream in(files_ + ".log");
        std::stringstream text;
        text << in.rdbuf();
        return log_ + text.str();
    }

    void Stop() {
        if (pid_ <= 0) return;
        // It ends at SIGTERM; one that does not within two seconds is killed.
        kill(pid_, SIGTERM);
        ProcessEnd end;
        WaitProcess(pid_, 2, end);
        pid_ = -1;
    }

private:
    bool Start(const std::string& path, const std::string& device, int speed) {
        rawPort_ = FreeLoopbackPort();
        telnetPort_ = FreeLoopbackPort();
        if (rawPort_ == 0 || telnetPort_ == 0 || rawPort_ == telnetPort_) return false;
        const std::string connector = "serialdev," + device + "," + std::to_string(speed) + "n81,local";
        std::ofstream config(files_ + ".yaml", std::ios::trunc);
        config << "%YAML 1.1\n---\n";
        const struct {
            const char* name;
            std::string accepter;
        } connections[] = {{"raw", "tcp,127.0.0.1," + std::to_string(rawPort_)},
                           {"rfc2217", "telnet(rfc2217),tcp,127.0.0.1," + std::to_string(telnetPort_)}};
        for (const auto& c : connections)
            config << "connection: &" << c.name << "\n  accepter: " << c.accepter << "\n  connector: " << connector
                   << "\n  options:\n    kickolduser: true\n" << (passOnAtOnce_ ? "    chardelay: false\n" : "");
        config.close();

        ProcessSetup setup;
        if (!ConsoleGuard().empty()) setup.args = {ConsoleGuard()};
        setup.args.insert(setup.args.end(), {path, "-n", "-u", "-P", files_ + ".pid", "-c", files_ + ".yaml"});
        const int log = open((files_ + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        setup.stdoutFd = setup.stderrFd = log;
        pid_ = StartProcess(setup);
        if (log >= 0) close(log);
        // Its ports listen within a moment; five seconds is far beyond a busy machine's delay.
        for (int i = 0; i < 1000 && pid_ > 0; ++i) {
            if (ListeningOnLoopback(rawPort_) && ListeningOnLoopback(telnetPort_)) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                log_ += "ser2net ended at once (status " + std::to_string(status) + ")\n";
                return false;
            }
            usleep(5000);
        }
        log_ += "ser2net's ports " + std::to_string(rawPort_) + " and " + std::to_string(telnetPort_) +
                " did not both listen within 5 s\n";
        Stop();
        return false;
    }

    std::string files_;
    bool passOnAtOnce_;
    std::string log_;
    pid_t pid_ = -1;
    int rawPort_ = 0;
    int telnetPort_ = 0;
    bool ready_ = false;
};

}  // namespace e2e
