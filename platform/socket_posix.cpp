// Sockets over POSIX: non-blocking connects waited for by poll(), and the timed waits of
// fd_io_posix.cpp.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/fd_io_posix.h"
#include "platform/socket.h"

namespace {

int Fd(const Socket& socket) { return static_cast<int>(socket.handle); }

}  // namespace

bool SocketConnectStart(Socket& socket, const SocketAddress& address) {
    socket.handle = NO_SOCKET;
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0) return false;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // each request goes out at once
    setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);  // urgent bytes stay in the stream
    if (connect(fd, reinterpret_cast<const sockaddr*>(address.bytes), static_cast<socklen_t>(address.length)) != 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return false;
    }
    socket.handle = fd;  // connected or on its way: the wait tells
    return true;
}

int SocketConnectWait(Socket* sockets, int count, const Deadline& deadline, bool& connected) {
    pollfd waited[RESOLVED_MAX];
    int index[RESOLVED_MAX];
    int n = 0;
    for (int i = 0; i < count && n < RESOLVED_MAX; ++i) {
        if (sockets[i].handle == NO_SOCKET) continue;
        waited[n] = pollfd{Fd(sockets[i]), POLLOUT, 0};
        index[n++] = i;
    }
    if (n == 0) return -1;
    for (;;) {
        const int ready = poll(waited, static_cast<nfds_t>(n), deadline.RemainingMs());
        if (ready > 0) break;
        if (ready == 0 && deadline.Expired()) return -1;
        if (ready < 0 && errno != EINTR) return -1;
    }
    for (int k = 0; k < n; ++k) {
        if (waited[k].revents == 0) continue;
        int error = 0;
        socklen_t length = sizeof error;
        connected = (waited[k].revents & POLLOUT) != 0 &&
                    getsockopt(waited[k].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        return index[k];
    }
    return -1;
}

bool SocketWaitReadable(Socket& socket, const Deadline& deadline) { return WaitFor(Fd(socket), POLLIN, deadline) != 0; }

int SocketReceive(Socket& socket, unsigned char* bytes, int count) {
    for (;;) {
        const ssize_t n = recv(Fd(socket), bytes, static_cast<size_t>(count), MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;  // closed (0) or reset
    }
}

int SocketSend(Socket& socket, const unsigned char* bytes, int count, const Deadline& deadline) {
    return WriteWithin(Fd(socket), bytes, count, true, deadline);
}

bool SocketStillOpen(Socket& socket) {
    pollfd p{Fd(socket), POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return false;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    if ((p.revents & POLLIN) == 0) return true;
    char byte;
    return recv(Fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;  // 0: closed; -1: reset
}

long long SocketRoundTripUs(Socket& socket) {
#if defined(TCP_INFO)
    tcp_info info{};
    socklen_t length = sizeof info;
    const socklen_t needed = offsetof(tcp_info, tcpi_rtt) + sizeof info.tcpi_rtt;  // older kernels tell less
    if (getsockopt(Fd(socket), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && length >= needed && info.tcpi_rtt > 0)
        return info.tcpi_rtt;
#else
    (void)socket;
#endif
    return -1;
}

void SocketClose(Socket& socket) {
    if (socket.handle != NO_SOCKET) close(Fd(socket));
    socket.handle = NO_SOCKET;
}

void SocketListenOptions(std::intptr_t handle) {
    int yes = 1;
    setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}
