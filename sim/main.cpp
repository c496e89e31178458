// trivelon-sim: one or more simulated instruments on a pseudo-terminal (or on a real
// serial device, or behind a TCP port as a serial device server), for running and testing
// trivelon without hardware.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sim/instrument.h"
#include "sim/network.h"
#include "sim/options.h"
#include "sim/replay.h"

namespace {

FILE* logFile = nullptr;
bool logTimes = false;
int wakeWrite = -1;  // written by signal handlers to end a poll
int wakeRead = -1;
volatile sig_atomic_t stopRequested = 0;
bool commandRuns = false;  // a stop then waits for the command to end

void LogFrame(const char* what, const unsigned char* bytes, int count) {
    if (logFile == nullptr) return;
    if (logTimes) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(logFile, "%lld.%09ld ", static_cast<long long>(now.tv_sec), now.tv_nsec);
    }
    std::fprintf(logFile, "%s", what);
    for (int i = 0; i < count; ++i) std::fprintf(logFile, " %02X", bytes[i]);
    std::fprintf(logFile, "\n");
    std::fflush(logFile);
}

void OnSignal(int signalNumber) {
    if (signalNumber != SIGCHLD) stopRequested = 1;
    const int saved = errno;
    const char byte = 0;
    if (write(wakeWrite, &byte, 1) < 0) {
    }
    errno = saved;
}

long long MicrosBetween(const timespec& from, const timespec& to) {
    return (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000000 + (to.tv_nsec - from.tv_nsec) / 1000;
}

// The simulator keeps a schedule (delays, gaps, the line's pace) by sleeping to absolute
// times. Waking later than this is logged as "late": on a busy machine the run did not
// have the timing it asked for, through no fault of the program under test.
constexpr long long LATE_REPORT_MICROS = 10000;

void LogLate(const char* what, long long micros) {
    if (logFile == nullptr) return;
    std::fprintf(logFile, "late %s %lld us\n", what, micros);
    std::fflush(logFile);
}

void SleepUntil(const timespec& when, const char* what) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long late = MicrosBetween(when, now);
    if (late > LATE_REPORT_MICROS) LogLate(what, late);
}

timespec Plus(timespec t, long long microseconds) {
    t.tv_sec += static_cast<time_t>(microseconds / 1000000);
    t.tv_nsec += static_cast<long>(microseconds % 1000000) * 1000;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void Drain(int fd) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

// The network between the simulator, as a device server, and its client (--net-*).
struct Network {
    NetworkManners manners;
    std::mt19937_64 random;
};

#ifdef POLLRDHUP
constexpr short PEER_CLOSED = POLLRDHUP;  // the client closed its side of the connection
#else
constexpr short PEER_CLOSED = 0;  // then only a reset or a failed write tells
#endif

void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
}

class Line {
public:
    int fd = -1;
    int keeper = -1;  // the pseudo-terminal's other side, kept open so it lives between exchanges
    std::string path;
    std::string link;  // a symbolic link to path, removed with the line
    bool device = false;  // a real serial device rather than a pseudo-terminal of our own
    int listener = -1;    // TCP: the listening socket; fd is then the connection, -1 between clients

    // Sends the reply with the timing of a real line: at `baud`, the request's own bytes
    // take their wire time to arrive (the pseudo-terminal delivers them at once), and each
    // reply byte is handed over when its wire time has passed. Faults add a delay before
    // the reply, gaps between its bytes, or a hang-up. With a network, the bytes then go
    // through it. False once hung up or the client went away.
    bool Send(const unsigned char* bytes, int count, int requestLength, const InstrumentModel& m, bool faulty,
              int baud, Network* network) {
        const long long byteMicros = baud > 0 ? 10000000LL / baud : 0;
        const long long gapMicros = faulty ? m.gapMs * 1000LL : 0;
        const bool oneByOne = byteMicros > 0 || gapMicros > 0;
        const long long stepMicros = !oneByOne ? 0 : byteMicros > gapMicros ? byteMicros : gapMicros;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        next = Plus(next, (faulty ? m.delayMs * 1000LL : 0) + (requestLength + 1) * byteMicros);
        if (network != nullptr) return SendThrough(*network, bytes, count, next, stepMicros, faulty ? m.hangUpAfter : -1);
        SleepUntil(next, "reply");
        for (int sent = 0; sent < count;) {
            if (faulty && m.hangUpAfter >= 0 && sent >= m.hangUpAfter) {
                HangUp();
                return false;
            }
            int chunk = oneByOne ? 1 : count - sent;
            if (faulty && m.hangUpAfter >= 0 && sent + chunk > m.hangUpAfter) chunk = m.hangUpAfter - sent;
            if (!Write(bytes + sent, chunk)) return false;
            sent += chunk;
            if (oneByOne && sent < count) {
                next = Plus(next, stepMicros);
                SleepUntil(next, "byte");
            }
        }
        if (faulty && m.hangUpAfter >= 0 && count >= m.hangUpAfter) {
            HangUp();
            return false;
        }
        return true;
    }

    // The reply through the network: each piece goes when the schedule says, counted from
    // when its last byte would have gone without the network. A hang-up lets the bytes before
    // it through, then ends the connection after the last of them, and no sooner than the
    // network's delay after the reply was due (the end travels as the data does).
    bool SendThrough(Network& network, const unsigned char* bytes, int count, const timespec& firstByte,
                     long long stepMicros, int hangUpAfter) {
        const bool hangsUp = hangUpAfter >= 0 && hangUpAfter <= count;
        const std::vector<NetPiece> pieces =
            ScheduleReply(network.manners, hangsUp ? hangUpAfter : count, 0, stepMicros, network.random);
        for (const NetPiece& piece : pieces) {
            if (!WaitWatching(Plus(firstByte, piece.sendMicros), "piece")) return false;
            if (!Write(bytes + piece.offset, piece.length)) return false;
        }
        if (!hangsUp) return true;
        const long long end = pieces.empty() ? network.manners.delayMs * 1000LL : pieces.back().sendMicros;
        if (WaitWatching(Plus(firstByte, end), "hangup")) HangUp();
        return false;
    }

    // Sleeps until `when` as SleepUntil does (and logs it late the same way), but watches the
    // connection meanwhile: a client that goes away during a long network delay ends it at
    // once, and a stop is not kept waiting. False then: the client went away (its connection
    // is ended), or the simulator is to stop.
    bool WaitWatching(const timespec& when, const char* what) {
        for (;;) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long left = MicrosBetween(now, when);
            if (left < 2000) break;  // the last stretch is slept to the microsecond
            pollfd p[2] = {{fd, PEER_CLOSED, 0}, {wakeRead, POLLIN, 0}};
            if (poll(p, 2, static_cast<int>(left / 1000) - 1) < 0 && errno != EINTR)
                Fail(std::string("poll: ") + std::strerror(errno));
            if ((p[0].revents & (PEER_CLOSED | POLLHUP | POLLERR)) != 0) {
                EndConnection();
                return false;
            }
            if (p[1].revents != 0) {
                Drain(wakeRead);
                if (stopRequested && !commandRuns) return false;
            }
        }
        SleepUntil(when, what);
        return true;
    }

    // Writes all of bytes. False when the client went away: the connection is then ended
    // and the next client may come.
    bool Write(const unsigned char* bytes, int count) {
        for (int sent = 0; sent < count;) {
            const ssize_t n = write(fd, bytes + sent, static_cast<size_t>(count - sent));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 10);
                continue;
            }
            if (n <= 0 && listener >= 0) {
                EndConnection();
                return false;
            }
            if (n <= 0) Die(std::string("cannot write to the line: ") + std::strerror(n < 0 ? errno : EIO));
            sent += static_cast<int>(n);
        }
        return true;
    }

    // A pseudo-terminal's hang-up throws away what its reader has not read yet, so the reply
    // bytes are first left for the reader to take; otherwise the line would go dead before
    // the bytes it already carried, depending on who the machine ran first.
    void LetTheReaderTakeWhatWasSent() {
        if (keeper < 0) return;
        timespec start{}, now{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        bool seen = false;
        for (;;) {
            int queued = 0;
            if (ioctl(keeper, FIONREAD, &queued) != 0) return;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long waited = MicrosBetween(start, now);
            seen = seen || queued > 0;
            // The bytes take a moment to reach the queue at all: an empty queue counts once
            // they were seen there, or after 10 ms.
            if (queued == 0 && (seen || waited >= 10000)) return;
            if (waited >= 500000) {
                LogLate("hangup", waited);
                return;
            }
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }

    void HangUp() {
        LetTheReaderTakeWhatWasSent();
        if (logFile != nullptr) std::fprintf(logFile, "hangup\n"), std::fflush(logFile);
        Close();
    }

    // TCP: the client closed its connection; the next one may come.
    void EndConnection() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    void Close() {
        if (listener >= 0) close(listener);
        listener = -1;
        // The link goes first: a freed pseudo-terminal's number is soon another's.
        if (!link.empty()) unlink(link.c_str());
        link.clear();
        if (fd >= 0) close(fd);
        if (keeper >= 0) close(keeper);
        fd = keeper = -1;
    }
};

Line OpenPseudoTerminal(const char* link) {
    // Only an old link, left by an earlier run, is replaced: a mistyped path must not cost
    // the user a file.
    struct stat existing {};
    if (link != nullptr && lstat(link, &existing) == 0 && !S_ISLNK(existing.st_mode))
        Fail(std::string("--link ") + link + ": it exists and is not a symbolic link; it is left alone");
    Line line;
    line.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.fd < 0 || grantpt(line.fd) != 0 || unlockpt(line.fd) != 0) Fail("cannot open a pseudo-terminal");
    line.path = ptsname(line.fd);
    line.keeper = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.keeper < 0) Fail("cannot open " + line.path);
    MakeRaw(line.keeper);  // no echo of the requests back to the sender
    fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK);
    if (link != nullptr) {
        unlink(link);
        if (symlink(line.path.c_str(), link) != 0) Fail(std::string("cannot make the link ") + link + ": " + std::strerror(errno));
        line.link = link;
    }
    return line;
}

// Listens on [HOST:]PORT ("4001", "127.0.0.1:0", "[::1]:0", "localhost:4001").
Line OpenTcp(const char* listenOn) {
    std::string host = "127.0.0.1";
    std::string port = listenOn;
    const std::string text = listenOn;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) Fail("bad --tcp: '" + text + "'");
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (text.find(':') != std::string::npos) {
        const size_t colon = text.find(':');
        if (text.find(':', colon + 1) != std::string::npos) Fail("bad --tcp: '" + text + "' (an IPv6 address goes in brackets)");
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (host.empty() || port.empty() || getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        Fail("bad --tcp: '" + text + "'");
    Line line;
    for (const addrinfo* a = found; a != nullptr && line.listener < 0; a = a->ai_next) {
        const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        const int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(s, a->ai_addr, a->ai_addrlen) == 0 && listen(s, 1) == 0)
            line.listener = s;
        else
            close(s);
    }
    freeaddrinfo(found);
    if (line.listener < 0) Fail("cannot listen on " + text + ": " + std::strerror(errno));
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(line.listener, reinterpret_cast<sockaddr*>(&bound), &length);
    char service[NI_MAXSERV] = "";
    getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, nullptr, 0, service, sizeof service, NI_NUMERICSERV);
    const bool bracketed = host.find(':') != std::string::npos;
    line.path = "tcp://" + (bracketed ? "[" + host + "]" : host) + ":" + service;
    fcntl(line.listener, F_SETFL, fcntl(line.listener, F_GETFL) | O_NONBLOCK);
    return line;
}

// Takes the next client, if one is waiting.
void Accept(Line& line) {
    const int fd = accept(line.listener, nullptr, nullptr);
    if (fd < 0) return;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    line.fd = fd;
    if (logFile != nullptr) std::fprintf(logFile, "connected\n"), std::fflush(logFile);
}

Line OpenDevice(const char* path) {
    Line line;
    line.fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0) Fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
    if (!isatty(line.fd)) Fail(std::string(path) + " is not a serial device");
    MakeRaw(line.fd);
    line.path = path;
    line.device = true;
    return line;
}

// A report that cannot be played back: a set-up error (exit status 2), the options being right.
[[noreturn]] void ReportUnusable(const std::string& message) {
    std::fprintf(stderr, "trivelon-sim: %s\n", message.c_str());
    std::exit(2);
}

// Reads the report to play back; one it cannot use ends the simulator as a set-up error.
void LoadReport(const char* path, ReplayTable& table) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) ReportUnusable(std::string("cannot read --replay ") + path + ": " + std::strerror(errno));
    ReportReader reader;
    char piece[65536];
    bool usable = true;
    for (size_t n; usable && (n = std::fread(piece, 1, sizeof piece, file)) > 0;) usable = ReadReportPiece(reader, piece, n);
    const bool failed = std::ferror(file) != 0;
    const int readError = errno;
    std::fclose(file);
    if (failed) ReportUnusable(std::string("cannot read --replay ") + path + ": " + std::strerror(readError));
    if (!usable || !FinishReport(reader)) ReportUnusable(std::string("--replay ") + path + ": " + ReportErrorText(reader.error));
    table = std::move(reader.table);
}

// The report's answer to the request (its bytes as they came), with the faults on it.
int ReplayedReply(ReplayTable& table, const InstrumentModel& model, const Request& request, const unsigned char* bytes,
                  int count, unsigned char* out) {
    ReplayBytes reply;
    switch (NextAnswer(table, bytes, count, reply)) {
        case ReplayAnswer::Reply: return WithFaults(model, request, reply.data(), static_cast<int>(reply.size()), out);
        case ReplayAnswer::BadFrame:
            LogFrame("replay: a bad frame, as in the report, for", bytes, count);
            return WithFaults(model, request, reply.data(), static_cast<int>(reply.size()), out);
        case ReplayAnswer::Silence: LogFrame("replay: no reply, as in the report, for", bytes, count); return 0;
        case ReplayAnswer::NotInReport: LogFrame("replay: no reply for", bytes, count); return 0;
    }
    return 0;
}

// Reads requests and answers them until asked to stop, the child ends or the line hangs up.
// With a report to play back, its replies take the model's place.
void Serve(Line& line, const Options& o, ReplayTable* replay, Network* network, pid_t child, int& childStatus) {
    unsigned char pending[4 * SIM_MAX_FRAME];
    int pendingCount = 0;
    Request request;
    unsigned char reply[SIM_MAX_JUNK + SIM_MAX_FRAME];
    long readings[256] = {};  // each instrument's readings so far, for wandering values
    for (;;) {
        if (child > 0 && waitpid(child, &childStatus, WNOHANG) == child) return;
        if (stopRequested && child <= 0) return;
        if (line.fd < 0 && line.listener >= 0) {  // TCP between clients: wait for the next one
            pollfd p[2] = {{line.listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR) Fail(std::string("poll: ") + std::strerror(errno));
            if (p[1].revents != 0) Drain(wakeRead);
            if (p[0].revents != 0) Accept(line);
            pendingCount = 0;
            continue;
        }
        if (line.fd < 0) {  // hung up: only the command is left to wait for
            if (child <= 0) return;
            pollfd w{wakeRead, POLLIN, 0};
            poll(&w, 1, -1);
            Drain(wakeRead);
            continue;
        }
        pollfd p[2] = {{line.fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        // A request that stops arriving half-way is dropped after 100 ms, as an instrument would.
        const int ready = poll(p, 2, pendingCount > 0 ? 100 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            Fail(std::string("poll: ") + std::strerror(errno));
        }
        if (p[1].revents != 0) {
            Drain(wakeRead);
            continue;
        }
        if (ready == 0) {
            LogFrame("dropped", pending, pendingCount);
            pendingCount = 0;
            continue;
        }
        if ((p[0].revents & POLLIN) == 0 && line.listener >= 0) {
            line.EndConnection();  // the client closed or reset its connection
            continue;
        }
        if ((p[0].revents & POLLIN) == 0) {
            // A real device that hangs up (an unplugged adapter) stays gone.
            if (line.device) Die("the device hung up");
            pollfd idle{wakeRead, POLLIN, 0};
            poll(&idle, 1, 10);  // a hang-up reported while nobody has the line open: do not spin
            continue;
        }
        const ssize_t n = read(line.fd, pending + pendingCount, sizeof pending - static_cast<size_t>(pendingCount));
        if (n == 0 && line.device) Die("the device hung up");
        if (n < 0 && errno != EAGAIN && errno != EINTR && line.device)
            Die(std::string("cannot read the device: ") + std::strerror(errno));
        if (line.listener >= 0 && (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))) {
            line.EndConnection();
            continue;
        }
        if (n <= 0) continue;
        pendingCount += static_cast<int>(n);
        for (;;) {
            int used = 0;
            const ParseResult result = ParseRequest(pending, pendingCount, request, used);
            if (result == ParseResult::NeedMore) break;
            if (result == ParseResult::Garbage) {
                LogFrame("garbage", pending, used);
            } else {
                LogFrame("request", pending, used);
                const int count = replay != nullptr ? ReplayedReply(*replay, o.model, request, pending, used, reply)
                                                    : ReplyTo(o.model, request, reply, readings[request.address & 0xFF]);
                ++readings[request.address & 0xFF];
                if (count > 0) {
                    LogFrame("reply", reply, count);
                    if (!line.Send(reply, count, used, o.model, FaultApplies(o.model, request), o.baud, network)) {
                        pendingCount = 0;
                        break;
                    }
                }
            }
            std::memmove(pending, pending + used, static_cast<size_t>(pendingCount - used));
            pendingCount -= used;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv);
    logTimes = o.logTimes;
    if (o.log != nullptr) {
        logFile = std::strcmp(o.log, "-") == 0 ? stderr : std::fopen(o.log, "w");
        if (logFile == nullptr) Fail(std::string("cannot write ") + o.log);
    }

    // A seed from the clock is logged, so that a run worth repeating can be.
    timespec wallClock{};
    clock_gettime(CLOCK_REALTIME, &wallClock);
    const unsigned long seed =
        o.netSeedGiven ? o.netSeed : static_cast<unsigned long>(wallClock.tv_sec ^ wallClock.tv_nsec) & 0xFFFFFFFFUL;
    Network network{o.net, std::mt19937_64(seed)};
    if (o.netOption != nullptr && logFile != nullptr) std::fprintf(logFile, "network seed %lu\n", seed), std::fflush(logFile);

    ReplayTable replay;
    if (o.replay != nullptr) LoadReport(o.replay, replay);

    int wake[2];
    if (pipe(wake) != 0) Fail("pipe");
    fcntl(wake[0], F_SETFL, O_NONBLOCK);
    fcntl(wake[1], F_SETFL, O_NONBLOCK);
    fcntl(wake[0], F_SETFD, FD_CLOEXEC);
    fcntl(wake[1], F_SETFD, FD_CLOEXEC);
    wakeWrite = wake[1];
    wakeRead = wake[0];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Line line = o.tcp != nullptr ? OpenTcp(o.tcp) : o.device != nullptr ? OpenDevice(o.device) : OpenPseudoTerminal(o.link);

    pid_t child = -1;
    if (o.command != nullptr) {
        child = fork();
        if (child < 0) Fail("fork");
        if (child == 0) {
            setenv("TRIVELON_COM1", line.link.empty() ? line.path.c_str() : line.link.c_str(), 1);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) signal(s, SIG_DFL);
            execvp(o.command[0], o.command);
            std::fprintf(stderr, "trivelon-sim: cannot run %s: %s\n", o.command[0], std::strerror(errno));
            _exit(127);
        }
    } else {
        std::printf("%s\n", line.path.c_str());
        std::fflush(stdout);
    }

    commandRuns = child > 0;
    int childStatus = 0;
    Serve(line, o, o.replay != nullptr ? &replay : nullptr, o.netOption != nullptr ? &network : nullptr, child,
          childStatus);
    if (child > 0 && waitpid(child, &childStatus, 0) < 0 && errno != ECHILD) {
    }
    line.Close();
    if (child > 0) {
        if (WIFEXITED(childStatus)) return WEXITSTATUS(childStatus);
        return 128 + (WIFSIGNALED(childStatus) ? WTERMSIG(childStatus) : 0);
    }
    return 0;
}
