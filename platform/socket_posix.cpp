// Sockets over POSIX: non-blocking connects waited for by poll(), and the timed waits of
// fd_io_posix.cpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/fd_io_posix.h"
#include "platform/socket.h"

namespace {

// The handle holds a POSIX descriptor, so it is narrowed back to int for each system call.
int Fd(const Socket& socket) { return static_cast<int>(socket.handle); }

}  // namespace

bool SocketConnectStart(Socket& socket, const SocketAddress& address) {
    socket.handle = NO_SOCKET;
    // SOCK_CLOEXEC and SOCK_NONBLOCK are set by the same call that creates the descriptor, so it
    // is never open without them.
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0) return false;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // each request goes out at once
    // TCP_QUICKACK does not stay set as traffic goes on, so SocketAcknowledgeAtOnce sets it again
    // after reads.
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);  // each reply acknowledged at once
    setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);  // urgent bytes stay in the stream
    // On a non-blocking socket, connect normally fails with EINPROGRESS, which means it is under
    // way. Any other error closes the descriptor, so a false return leaves nothing open.
    if (connect(fd, reinterpret_cast<const sockaddr*>(address.bytes), static_cast<socklen_t>(address.length)) != 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return false;
    }
    socket.handle = fd;  // connected or on its way: the wait tells
    return true;
}

// The sockets that are not NO_SOCKET are packed into waited, and index maps each packed slot back
// to the caller's array. For example, {NO_SOCKET, 5, 7} polls descriptors 5 and 7 with index {1,
// 2}. Sockets past RESOLVED_MAX are not waited on.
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
        // The remaining time is asked for again on each pass. An EINTR, or a zero return before
        // the deadline has expired, polls again.
        const int ready = poll(waited, static_cast<nfds_t>(n), deadline.RemainingMs());
        if (ready > 0) break;
        if (ready == 0 && deadline.Expired()) return -1;
        if (ready < 0 && errno != EINTR) return -1;
    }
    // The first socket with any event is reported. POLLOUT alone does not prove a connection, so
    // the pending error is read with SO_ERROR. POLLERR or POLLHUP without POLLOUT gives connected
    // false.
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
        // MSG_DONTWAIT keeps the call from blocking whatever the socket's flags. Only EINTR is
        // retried. A recv of 0 is the peer's close, so it becomes -1, because 0 here means nothing
        // waiting.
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

// The poll has a zero time-out. An error, hang-up or invalid flag means the connection has ended.
// If the socket is readable, a one-byte peek tells data (open) from the peer's close (0) or a
// reset (-1), and leaves the byte in the stream.
bool SocketStillOpen(Socket& socket) {
    pollfd p{Fd(socket), POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return false;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    if ((p.revents & POLLIN) == 0) return true;
    char byte;
    return recv(Fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;  // 0: closed; -1: reset
}

namespace {

// The kernel's tcp_info as far as tcpi_min_rtt (Linux 4.6 on): the C library's ends at
// tcpi_total_retrans, and the kernel only ever appends, telling how much it filled.
struct TcpInfoToLeast {
    // The fields after known follow the kernel's layout in order. The static_assert below fails
    // the build if minRttUs does not land at offset 148.
    tcp_info known;
    std::uint64_t pacingRate, maxPacingRate, bytesAcked, bytesReceived;
    std::uint32_t segmentsOut, segmentsIn, notSentBytes, minRttUs;
};
static_assert(offsetof(TcpInfoToLeast, minRttUs) == 148, "tcpi_min_rtt's place in the kernel's tcp_info");

}  // namespace

SocketRoundTrip SocketRoundTrips(Socket& socket) {
    SocketRoundTrip trip{-1, -1};
    TcpInfoToLeast info{};
    socklen_t length = sizeof info;
    if (getsockopt(Fd(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return trip;
    // Older kernels tell less.
    if (length >= offsetof(tcp_info, tcpi_rtt) + sizeof info.known.tcpi_rtt && info.known.tcpi_rtt > 0)
        trip.smoothedUs = info.known.tcpi_rtt;
    if (length >= offsetof(TcpInfoToLeast, minRttUs) + sizeof info.minRttUs && info.minRttUs > 0 &&
        info.minRttUs != ~std::uint32_t{0})  // no sample yet
        trip.leastUs = info.minRttUs;
    return trip;
}

void SocketAcknowledgeAtOnce(Socket& socket) {
    const int on = 1;
    setsockopt(Fd(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);  // a hint: refused, acknowledgements merely wait
}

// Resetting the handle makes a second close do nothing.
void SocketClose(Socket& socket) {
    if (socket.handle != NO_SOCKET) close(Fd(socket));
    socket.handle = NO_SOCKET;
}

// SO_REUSEADDR alone lets a restarted server bind a port whose old connections are still winding
// down. Without SO_REUSEPORT, it does not let a second listener bind the port beside a live one.
void SocketListenOptions(std::intptr_t handle) {
    int yes = 1;
    setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

namespace {

// The address's text, an IPv4 address mapped into IPv6 (a dual-stack socket's IPv4 client) as IPv4.
void AddressText(const sockaddr_storage& address, char* text, int size) {
    // The text starts empty, so an unknown address family, or an address inet_ntop cannot convert,
    // gives "". snprintf then truncates to size.
    text[0] = '\0';
    char buffer[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, buffer, sizeof buffer);
    } else if (address.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            inet_ntop(AF_INET, v6.s6_addr + 12, buffer, sizeof buffer);
        else
            inet_ntop(AF_INET6, &v6, buffer, sizeof buffer);
    }
    std::snprintf(text, static_cast<size_t>(size), "%s", buffer);
}

}  // namespace

bool SocketListen(Socket& socket, const char* host, int port, int& boundPort) {
    socket.handle = NO_SOCKET;
    sockaddr_storage address{};
    socklen_t length = 0;
    // A colon marks IPv6. inet_pton takes only numeric addresses, so a host name fails here before
    // any socket exists.
    const bool ipv6 = std::strchr(host, ':') != nullptr;
    if (ipv6) {
        sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, host, &a.sin6_addr) != 1) return false;
        length = sizeof a;
    } else {
        sockaddr_in& a = reinterpret_cast<sockaddr_in&>(address);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return false;
        length = sizeof a;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    SocketListenOptions(fd);
    if (ipv6) {
        // "::" takes IPv4 clients too; "::1" and the like only their own.
        const int v6only = std::strcmp(host, "::") == 0 ? 0 : 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    // With port 0 the system picks a free port, and getsockname reads which one. A failure at any
    // of the three steps closes the descriptor.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        close(fd);
        return false;
    }
    boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                                  : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    socket.handle = fd;
    return true;
}

AcceptResult SocketAccept(Socket& listener, Socket& accepted, char* peer, int peerSize) {
    accepted.handle = NO_SOCKET;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = accept4(Fd(listener), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // A client that went before it was taken, or a signal: nothing waiting for now.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO ||
            errno == EPERM)
            return AcceptResult::NoneWaiting;
        return AcceptResult::Failed;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    AddressText(address, peer, peerSize);
    accepted.handle = fd;
    return AcceptResult::Accepted;
}

int SocketWaitAny(SocketWait* waits, int count, int timeoutMs) {
    pollfd polled[SOCKET_WAIT_MAX];
    // Entries past SOCKET_WAIT_MAX are neither polled nor have their got reset.
    if (count > SOCKET_WAIT_MAX) count = SOCKET_WAIT_MAX;
    for (int i = 0; i < count; ++i) {
        short events = 0;
        if (waits[i].wanted & SOCKET_READABLE) events |= POLLIN;
        if (waits[i].wanted & SOCKET_WRITABLE) events |= POLLOUT;
        polled[i] = pollfd{Fd(waits[i].socket), events, 0};
        waits[i].got = 0;
    }
    const int ready = poll(polled, static_cast<nfds_t>(count), timeoutMs);
    // An interrupted poll returns 0, like the time-out, so the caller's loop simply waits again.
    if (ready < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const short r = polled[i].revents;
        if (r & POLLIN) waits[i].got |= SOCKET_READABLE;
        if (r & POLLOUT) waits[i].got |= SOCKET_WRITABLE;
        // Flags combine: a peer that sent data and then closed can report SOCKET_READABLE and
        // SOCKET_ENDED together.
        if (r & (POLLERR | POLLHUP | POLLNVAL)) waits[i].got |= SOCKET_ENDED;
    }
    return ready;
}

int SocketSendNow(Socket& socket, const unsigned char* bytes, int count) {
    for (;;) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error, returned as -1, instead
        // of raising SIGPIPE.
        const ssize_t n = send(Fd(socket), bytes, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void SocketShutdown(Socket& socket) {
    // shutdown, unlike close, keeps the descriptor number valid, so other threads using it see the
    // end instead of a reused descriptor.
    if (socket.handle != NO_SOCKET) shutdown(Fd(socket), SHUT_RDWR);
}

void SocketShutdownSending(Socket& socket) {
    if (socket.handle != NO_SOCKET) shutdown(Fd(socket), SHUT_WR);
}

int DescriptorsAllowed() {
    rlimit limit{};
    // An unlimited limit, or one above 1000000, is reported as -1, which also keeps the value
    // within int.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1000000) return -1;
    return static_cast<int>(limit.rlim_cur);
}

bool SocketWakePair(Socket& reading, Socket& writing) {
    int fds[2];
    reading.handle = writing.handle = NO_SOCKET;
    // A stream pair of Unix-domain sockets, both ends non-blocking and close-on-exec from
    // creation.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return false;
    reading.handle = fds[0];
    writing.handle = fds[1];
    return true;
}
