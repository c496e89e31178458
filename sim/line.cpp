/*
 * Opens the line the simulator serves and times replies onto it: its own pseudo-terminal, a serial
 * device, or a TCP listener taking one connection at a time. Schedule stores each reply in replies
 * with the time its first byte is due. SendDue moves the reply that may start next into outgoing
 * through NextReply and Start, then sleeps to each due piece and writes it. lineFree and lastSent
 * carry over from reply to reply, so a later reply queues behind an earlier one's last byte and no
 * piece goes before one queued earlier.
 */
#include "sim/line.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/options.h"
#include "sim/run.h"

namespace {

// Raw mode passes frame bytes through unchanged, with no echo, line editing or software flow
// control, and CLOCAL ignores the modem lines. The speed is fixed at 9600 here whatever --baud
// says, because Schedule's baud does the pacing. A terminal whose attributes cannot be read is
// left as it is, without an error.
void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

namespace {

// Signed microseconds from now until when: positive while it lies ahead, negative once it has
// passed, as MicrosBetween(a, b) is used throughout as b minus a.
long long MicrosNow(const timespec& when) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return MicrosBetween(now, when);
}

// When a and b are equal, a is returned.
timespec Later(const timespec& a, const timespec& b) { return MicrosBetween(a, b) > 0 ? b : a; }

}  // namespace

void Line::Schedule(const unsigned char* bytes, int count, int requestLength, const InstrumentModel& m, bool faulty,
                    int turnaroundMs, int baud, Network* network) {
    // The line carries ten bits a byte. At 9600 baud, 10000000 / 9600 gives 1041 µs a byte
    // (integer division), and baud 0 gives 0, which means no pacing.
    const long long byteMicros = baud > 0 ? 10000000LL / baud : 0;
    const long long gapMicros = faulty ? m.gapMs * 1000LL : 0;
    const bool oneByOne = byteMicros > 0 || gapMicros > 0;
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    // The first reply byte is handed over once the request's bytes and that reply byte itself have
    // crossed the wire, then the turnaround and any fault delay. For example, a 6-byte request at
    // 9600 baud with a 20 ms turnaround is due 7 × 1041 + 20000 = 27287 µs from now.
    due = Plus(due, (requestLength + 1) * byteMicros + turnaroundMs * 1000LL + (faulty ? m.delayMs * 1000LL : 0));
    // Each step is the larger of the byte time and the gap, since a gap cannot bring bytes closer
    // than the line carries them. At 9600 baud, --gap 0 steps 1041 µs and --gap 5 steps 5000 µs.
    replies.push_back(ScheduledReply{due, std::vector<unsigned char>(bytes, bytes + count), byteMicros,
                                     !oneByOne ? 0 : byteMicros > gapMicros ? byteMicros : gapMicros,
                                     faulty ? m.hangUpAfter : -1, network});
}

int Line::NextReply(timespec& start) const {
    int next = -1;
    // The earliest due wins, and the strict comparison keeps the earlier-scheduled of equal dues,
    // so ties go in request order.
    for (int i = 0; i < static_cast<int>(replies.size()); ++i)
        if (next < 0 || MicrosBetween(replies[i].due, replies[next].due) > 0) next = i;
    // A reply cannot start before one byte time after lineFree, when the line's next byte could
    // have crossed, nor before its own due.
    if (next >= 0) start = Later(replies[next].due, Plus(lineFree, replies[next].byteMicros));
    return next;
}

void Line::Start(const ScheduledReply& reply, const timespec& first) {
    const int count = static_cast<int>(reply.bytes.size());
    // A hang-up point past the reply's end is ignored, and hangUpAfter equal to count sends the
    // whole reply before hanging up.
    const bool hangsUp = reply.hangUpAfter >= 0 && reply.hangUpAfter <= count;
    const int through = hangsUp ? reply.hangUpAfter : count;
    const unsigned char* bytes = reply.bytes.data();
    const long long step = reply.stepMicros;
    const auto queue = [this](const timespec& when, const unsigned char* from, int length, bool hangUp,
                              const char* what) {
        // Nothing overtakes what was sent before it (over a network, TCP keeps the order).
        const timespec at = Later(when, lastSent);
        outgoing.push_back(Outgoing{at, std::vector<unsigned char>(from, from + length), hangUp, what});
        // Because lastSent only moves forward, outgoing stays sorted by time in push order, which
        // MicrosToNext and SendDue rely on when they look only at its front.
        lastSent = at;
    };
    // This is the time the last sent byte goes; NextReply adds one byte time to it for the next
    // reply. With step 0 the whole reply goes at first.
    lineFree = through > 0 ? Plus(first, (through - 1) * step) : first;
    if (reply.network != nullptr) {
        Network& network = *reply.network;
        // Network times are offsets from first, and only the bytes before a hang-up go through.
        const std::vector<NetPiece> pieces = ScheduleReply(network.manners, through, 0, step, network.random);
        for (const NetPiece& piece : pieces)
            queue(Plus(first, piece.sendMicros), bytes + piece.offset, piece.length, false, "piece");
        if (hangsUp) {
            // With no bytes to send, the hang-up still takes the network's delay; otherwise it
            // leaves with the last piece, queued after it.
            const long long end = pieces.empty() ? network.manners.delayMs * 1000LL : pieces.back().sendMicros;
            queue(Plus(first, end), nullptr, 0, true, "hangup");
        }
        return;
    }
    if (step > 0) {
        // Each byte gets its own write so it leaves at its own time.
        for (int k = 0; k < through; ++k) queue(Plus(first, k * step), bytes + k, 1, false, k == 0 ? "reply" : "byte");
    } else if (through > 0) {
        queue(first, bytes, through, false, "reply");
    }
    // The line goes dead when the byte after the last one sent would have gone (at once when
    // it was the reply's last).
    if (hangsUp) queue(Plus(first, (reply.hangUpAfter < count ? reply.hangUpAfter : count - 1) * step), nullptr, 0, true, "hangup");
}

long long Line::MicrosToNext() const {
    timespec start{};
    const bool reply = NextReply(start) >= 0;
    if (outgoing.empty() && !reply) return -1;
    // Only the front of outgoing is looked at, since it is kept in time order.
    long long left = outgoing.empty() ? MicrosNow(start) : MicrosNow(outgoing.front().when);
    if (reply && MicrosNow(start) < left) left = MicrosNow(start);
    return left > 0 ? left : 0;
}

// Each pass does one of two things. It starts the next reply if that reply starts within 2 ms and
// no later than the first queued piece, or it sends the first queued piece if that is within 2 ms.
// When neither is near it returns true, to be called again later.
bool Line::SendDue() {
    for (;;) {
        timespec start{};
        const int next = NextReply(start);
        // A reply goes on the line when it starts: what is due before then goes first.
        if (next >= 0 && MicrosNow(start) < 2000 &&
            (outgoing.empty() || MicrosBetween(start, outgoing.front().when) >= 0)) {
            // The reply is copied before the erase, because Start takes a reference that the erase
            // would leave dangling.
            const ScheduledReply reply = replies[static_cast<size_t>(next)];
            replies.erase(replies.begin() + next);
            Start(reply, start);
            continue;
        }
        if (outgoing.empty() || MicrosNow(outgoing.front().when) >= 2000) return true;
        const Outgoing piece = outgoing.front();
        outgoing.pop_front();
        SleepUntil(piece.when, piece.what);
        // HangUp closes the line, and Close throws away whatever was still queued.
        if (piece.hangUp) {
            HangUp();
            return false;
        }
        if (!Write(piece.bytes.data(), static_cast<int>(piece.bytes.size()))) return false;
    }
}

bool Line::Write(const unsigned char* bytes, int count) {
    for (int sent = 0; sent < count;) {
        const ssize_t n = write(fd, bytes + sent, static_cast<size_t>(count - sent));
        if (n < 0 && errno == EINTR) continue;
        // The descriptor is non-blocking: a full buffer waits up to 10 ms for room and is tried
        // again.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
            continue;
        }
        // On TCP, a failed or zero write means the client has gone: the connection ends and the
        // listener stays open. On a pseudo-terminal or device, the program ends with status 1.
        if (n <= 0 && listener >= 0) {
            EndConnection();
            return false;
        }
        if (n <= 0) Die(std::string("cannot write to the line: ") + std::strerror(n < 0 ? errno : EIO));
        sent += static_cast<int>(n);
    }
    return true;
}

void Line::LetTheReaderTakeWhatWasSent() {
    // Only a pseudo-terminal has a keeper, so TCP and a device return at once.
    if (keeper < 0) return;
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool seen = false;
    for (;;) {
        int queued = 0;
        // FIONREAD on keeper counts the bytes still waiting at the reader's side; the loop checks
        // it every millisecond.
        if (ioctl(keeper, FIONREAD, &queued) != 0) return;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited = MicrosBetween(start, now);
        seen = seen || queued > 0;
        // The bytes take a moment to reach the queue at all: an empty queue counts once
        // they were seen there, or after 10 ms.
        if (queued == 0 && (seen || waited >= 10000)) return;
        // After half a second with bytes still waiting, the hang-up goes ahead and is logged as
        // late.
        if (waited >= 500000) {
            LogLate("hangup", waited);
            return;
        }
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

void Line::HangUp() {
    LetTheReaderTakeWhatWasSent();
    if (logFile != nullptr) std::fprintf(logFile, "hangup\n"), std::fflush(logFile);
    Close();
}

// The listener stays open, and lineFree and lastSent keep their values.
void Line::EndConnection() {
    if (fd >= 0) close(fd);
    fd = -1;
    replies.clear();  // what was due to a client that left goes nowhere
    outgoing.clear();
}

void Line::Close() {
    // Close also closes the listener, so after a hang-up a TCP line takes no more clients.
    if (listener >= 0) close(listener);
    listener = -1;
    // The link goes first: a freed pseudo-terminal's number is soon another's.
    if (!link.empty()) unlink(link.c_str());
    link.clear();
    if (fd >= 0) close(fd);
    if (keeper >= 0) close(keeper);
    fd = keeper = -1;
    replies.clear();
    outgoing.clear();
}

Line OpenPseudoTerminal(const char* link) {
    // Only an old link, left by an earlier run, is replaced: a mistyped path must not cost
    // the user a file.
    struct stat existing {};
    // lstat looks at the link itself, so a dangling link from an earlier run still counts as
    // replaceable.
    if (link != nullptr && lstat(link, &existing) == 0 && !S_ISLNK(existing.st_mode))
        Fail(std::string("--link ") + link + ": it exists and is not a symbolic link; it is left alone");
    Line line;
    // O_NOCTTY keeps the pseudo-terminal from becoming the simulator's controlling terminal.
    line.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.fd < 0 || grantpt(line.fd) != 0 || unlockpt(line.fd) != 0) Fail("cannot open a pseudo-terminal");
    line.path = ptsname(line.fd);
    line.keeper = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.keeper < 0) Fail("cannot open " + line.path);
    // The modes are set through the side whose path the client opens, and that path is the one
    // ptsname gives.
    MakeRaw(line.keeper);  // no echo of the requests back to the sender
    fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK);
    if (link != nullptr) {
        // By now the path is a symbolic link or absent. It is removed first because symlink fails
        // on an existing path.
        unlink(link);
        if (symlink(line.path.c_str(), link) != 0) Fail(std::string("cannot make the link ") + link + ": " + std::strerror(errno));
        line.link = link;
    }
    return line;
}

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
    // AI_NUMERICSERV makes the port digits only. An empty host or port, as in ":4001", is refused
    // before the lookup.
    if (host.empty() || port.empty() || getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        Fail("bad --tcp: '" + text + "'");
    Line line;
    // The first address that binds and listens wins. SO_REUSEADDR lets a recent run's port be
    // bound again while its old connections linger.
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
    // errno here comes from the last socket, bind or listen call that failed.
    if (line.listener < 0) Fail("cannot listen on " + text + ": " + std::strerror(errno));
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // The bound address gives the real port when PORT 0 let the system choose one.
    getsockname(line.listener, reinterpret_cast<sockaddr*>(&bound), &length);
    char service[NI_MAXSERV] = "";
    getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, nullptr, 0, service, sizeof service, NI_NUMERICSERV);
    const bool bracketed = host.find(':') != std::string::npos;
    line.path = "tcp://" + (bracketed ? "[" + host + "]" : host) + ":" + service;
    fcntl(line.listener, F_SETFL, fcntl(line.listener, F_GETFL) | O_NONBLOCK);
    return line;
}

void Accept(Line& line) {
    // On failure, including EAGAIN when no client is waiting, line.fd is left as it was.
    const int fd = accept(line.listener, nullptr, nullptr);
    if (fd < 0) return;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    // TCP_NODELAY turns off Nagle's algorithm, so each small piece or single byte is sent when
    // written rather than held back, which keeps the scheduled timing.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    line.fd = fd;
    if (logFile != nullptr) std::fprintf(logFile, "connected\n"), std::fflush(logFile);
}

Line OpenDevice(const char* path) {
    Line line;
    // O_NONBLOCK also keeps open from waiting for a carrier signal, and the descriptor stays
    // non-blocking for Write.
    line.fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0) Fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
    // A plain file or other non-terminal is refused before raw mode is tried on it.
    if (!isatty(line.fd)) Fail(std::string(path) + " is not a serial device");
    MakeRaw(line.fd);
    line.path = path;
    line.device = true;
    return line;
}
