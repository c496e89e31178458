#include "platform/fd_io_posix.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "timing/timed_read.h"

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // where send() has no such flag, SIGPIPE is ignored by the program
#endif

short WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        const int ms = deadline.RemainingMs();
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, ms);
        if (n > 0) return p.revents;
        if (n == 0 && deadline.Expired()) return 0;
        if (n < 0 && errno != EINTR) return POLLERR;
        // A signal, or woken before the deadline: the loop recomputes what is left.
    }
}

void SleepMs(int ms) {
    const Deadline until(ms);
    while (!until.Expired()) poll(nullptr, 0, until.RemainingMs());
}

int ReadWithin(int fd, unsigned char* bytes, int count, const ReadRule& rule, bool& ended) {
    // A hang-up or an error with nothing left to read counts as something to read: the
    // read then tells that the line ended.
    const auto wait = [fd](const Deadline& limit) { return WaitFor(fd, POLLIN, limit) != 0; };
    const auto readSome = [fd](unsigned char* into, int wanted, int& got) {
        const ssize_t n = read(fd, into, static_cast<size_t>(wanted));
        got = n > 0 ? static_cast<int>(n) : 0;
        if (n > 0) return ReadStep::Data;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadStep::Nothing;
        return ReadStep::Ended;  // end of file, EIO after a hang-up, a reset connection
    };
    return TimedRead(bytes, count, rule, wait, readSome, ended);
}

int WriteWithin(int fd, const unsigned char* bytes, int count, bool socket, const Deadline& deadline) {
    int sent = 0;
    while (sent < count) {
        const size_t left = static_cast<size_t>(count - sent);
        const ssize_t n = socket ? send(fd, bytes + sent, left, MSG_NOSIGNAL) : write(fd, bytes + sent, left);
        if (n > 0) {
            sent += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            const short revents = WaitFor(fd, POLLOUT, deadline);
            if ((revents & POLLOUT) == 0) break;  // expired, hung up or failed
        } else {
            break;
        }
    }
    return sent;
}
