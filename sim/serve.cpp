#include "sim/serve.h"

#include <errno.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "sim/run.h"

namespace {

// A report that cannot be played back: a set-up error (exit status 2), the options being right.
[[noreturn]] void ReportUnusable(const std::string& message) {
    std::fprintf(stderr, "trivelon-sim: %s\n", message.c_str());
    std::exit(2);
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

}  // namespace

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

namespace {

// A request that stops arriving half-way is dropped after this long, as an instrument would.
constexpr long long PARTIAL_REQUEST_MICROS = 100000;

// The poll's time-out for a wait of `micros` (-1: none): what is due within 2 ms is slept to by
// SendDue, to the microsecond.
int PollMs(long long micros) {
    if (micros < 0) return -1;
    return micros <= 2000 ? 0 : static_cast<int>((micros - 1000) / 1000);
}

}  // namespace

void Serve(Line& line, const Options& o, ReplayTable* replay, Network* network, pid_t child, int& childStatus) {
    unsigned char pending[4 * SIM_MAX_FRAME];
    int pendingCount = 0;
    timespec lastByte{};  // when the bytes of a request still arriving last came
    Request request;
    unsigned char reply[SIM_MAX_JUNK + SIM_MAX_FRAME];
    long readings[256] = {};  // each instrument's readings so far, for wandering values
    for (;;) {
        if (child > 0 && waitpid(child, &childStatus, WNOHANG) == child) return;
        if (stopRequested && child <= 0) return;
        if (line.fd >= 0 && !line.SendDue()) {  // hung up, or the client went away
            pendingCount = 0;
            continue;
        }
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
        long long waitMicros = line.MicrosToNext();
        if (pendingCount > 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long partLeft = PARTIAL_REQUEST_MICROS - MicrosBetween(lastByte, now);
            if (partLeft <= 0) {
                LogFrame("dropped", pending, pendingCount);
                pendingCount = 0;
                continue;
            }
            if (waitMicros < 0 || partLeft < waitMicros) waitMicros = partLeft;
        }
        const int ready = poll(p, 2, PollMs(waitMicros));
        if (ready < 0) {
            if (errno == EINTR) continue;
            Fail(std::string("poll: ") + std::strerror(errno));
        }
        if (p[1].revents != 0) {
            Drain(wakeRead);
            continue;
        }
        if (ready == 0) continue;  // something is due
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
        clock_gettime(CLOCK_MONOTONIC, &lastByte);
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
                    line.Schedule(reply, count, used, o.model, FaultApplies(o.model, request),
                                  Turnaround(o.model, request.address), o.baud, network);
                }
            }
            std::memmove(pending, pending + used, static_cast<size_t>(pendingCount - used));
            pendingCount -= used;
        }
    }
}
