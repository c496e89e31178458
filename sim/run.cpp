/*
 * Holds the simulator's shared run state and helpers. LogFrame writes one hexadecimal log line per
 * frame, optionally prefixed by monotonic time. SleepUntil sleeps to an absolute monotonic time
 * and logs any wake-up later than LATE_REPORT_MICROS. CatchSignals must run before anything polls
 * wakeRead: it creates the non-blocking pipe that OnSignal writes a byte into, so a poll watching
 * wakeRead returns, and SIGINT, SIGTERM and SIGHUP also set stopRequested. Whoever sees wakeRead
 * readable calls Drain on it so the next poll blocks again.
 */
#include "sim/run.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "sim/options.h"

FILE* logFile = nullptr;
bool logTimes = false;
int wakeRead = -1;
volatile sig_atomic_t stopRequested = 0;
bool commandRuns = false;

namespace {

int wakeWrite = -1;  // written by signal handlers to end a poll

void OnSignal(int signalNumber) {
    // SIGCHLD only wakes the poll; every other caught signal also asks the run to stop.
    if (signalNumber != SIGCHLD) stopRequested = 1;
    // write can change errno, so it is restored before returning to the interrupted code.
    const int saved = errno;
    const char byte = 0;
    // The result is ignored: the write end is non-blocking, so a full pipe fails with EAGAIN
    // instead of blocking the handler, and a full pipe already wakes the poll.
    if (write(wakeWrite, &byte, 1) < 0) {
    }
    errno = saved;
}

}  // namespace

void LogFrame(const char* what, const unsigned char* bytes, int count) {
    if (logFile == nullptr) return;
    if (logTimes) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Seconds, a dot, then nanoseconds padded to nine digits, e.g. "12.000500000 ".
        std::fprintf(logFile, "%lld.%09ld ", static_cast<long long>(now.tv_sec), now.tv_nsec);
    }
    std::fprintf(logFile, "%s", what);
    for (int i = 0; i < count; ++i) std::fprintf(logFile, " %02X", bytes[i]);
    std::fprintf(logFile, "\n");
    std::fflush(logFile);
}

long long MicrosBetween(const timespec& from, const timespec& to) {
    // Worked example: from 1.999000000 to 2.000500000 gives 1 * 1000000 + (500000 - 999000000) /
    // 1000 = 1000000 - 998500 = 1500 microseconds.
    return (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000000 + (to.tv_nsec - from.tv_nsec) / 1000;
}

void LogLate(const char* what, long long micros) {
    if (logFile == nullptr) return;
    std::fprintf(logFile, "late %s %lld us\n", what, micros);
    std::fflush(logFile);
}

void SleepUntil(const timespec& when, const char* what) {
    // clock_nanosleep returns the error number itself rather than -1. Because the target time is
    // absolute, retrying after a signal never stretches the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long late = MicrosBetween(when, now);
    if (late > LATE_REPORT_MICROS) LogLate(what, late);
}

timespec Plus(timespec t, long long microseconds) {
    // Example: 1.900000000 plus 250000 us gives tv_nsec 1150000000, which the carry turns into
    // 2.150000000. For a t with tv_nsec below one second and a non-negative amount, a single carry
    // is enough.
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
    // Reading stops at end of file or on any error. On this non-blocking descriptor an empty pipe
    // ends it with EAGAIN.
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

void CatchSignals() {
    int wake[2];
    if (pipe(wake) != 0) Fail("pipe");
    // Both ends are non-blocking: the handler's write never stalls, and Drain stops when the pipe
    // is empty.
    fcntl(wake[0], F_SETFL, O_NONBLOCK);
    fcntl(wake[1], F_SETFL, O_NONBLOCK);
    // Close-on-exec keeps the pipe out of any command the simulator starts.
    fcntl(wake[0], F_SETFD, FD_CLOEXEC);
    fcntl(wake[1], F_SETFD, FD_CLOEXEC);
    wakeWrite = wake[1];
    wakeRead = wake[0];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // sa_flags stays zero, so no SA_RESTART: a blocking call interrupted by these signals returns
    // EINTR, which the callers retry.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaction(s, &action, nullptr);
    // With SIGPIPE ignored, writing to a peer that has closed returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
}
