// A serial device server over POSIX sockets: a non-blocking connect bounded by poll(), and
// the serial port's timed reads and writes on the socket.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/deadline.h"
#include "platform/fd_io_posix.h"
#include "platform/resolver.h"
#include "platform/serial_port.h"
#include "platform/tcp_port.h"

namespace {

// The connection kept between exchanges, and the address it was made to.
struct Connection {
    // The address the connection was made to; empty while there is none.
    char url[SERIAL_DEVICE_NAME_SIZE];
    int fd;
};
// One connection shared by every TcpPort; an fd of -1 means none is open.
Connection connection = {{}, -1};

int Fd(const TcpPort& port) { return static_cast<int>(port.handle); }

// The url is cleared too, so a later TcpOpen never reuses it for a closed fd.
void Drop() {
    if (connection.fd >= 0) close(connection.fd);
    connection.fd = -1;
    connection.url[0] = '\0';
}

// False when the peer has closed or reset the connection while it was idle.
bool StillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes poll only look. A poll failure counts as closed, so TcpOpen connects
    // again instead of reusing the fd.
    if (poll(&p, 1, 0) < 0) return false;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    // Nothing waiting and no error: the connection is idle and taken as open.
    if ((p.revents & POLLIN) == 0) return true;
    char byte;
    // MSG_PEEK leaves the waiting byte in place for the next read or discard, and MSG_DONTWAIT
    // keeps the check from blocking.
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;  // 0: closed; -1: reset
}

int ConnectTo(const SocketAddress& address, const Deadline& deadline) {
    const int fd = socket(address.family, SOCK_STREAM, address.protocol);
    if (fd < 0) return -1;
    // FD_CLOEXEC keeps the socket out of programs started with exec; O_NONBLOCK lets the connect
    // be bounded by the deadline.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int result = connect(fd, reinterpret_cast<const sockaddr*>(address.bytes), static_cast<socklen_t>(address.length));
    if (result != 0 && errno == EINPROGRESS) {
        int error = 0;
        socklen_t length = sizeof error;
        // A writable socket is not yet a connected one: SO_ERROR tells success from a refused or
        // failed attempt. A timeout, or any connect error other than EINPROGRESS, closes the fd
        // and gives -1.
        if ((WaitFor(fd, POLLOUT, deadline) & POLLOUT) != 0 &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            result = 0;
    }
    if (result != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;  // each request goes out at once, not held back to be joined with more
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The resolved addresses are tried in order under one shared TCP_CONNECT_MS deadline, so a slow
// first address leaves less time for the others; the first that connects is returned.
int Connect(const char* url) {
    char host[TCP_HOST_SIZE];
    char service[TCP_SERVICE_SIZE];
    if (!ParseTcpAddress(url, host, sizeof host, service, sizeof service)) return -1;
    ResolvedHost resolved;
    if (!ResolveHost(host, service, TCP_RESOLVE_MS, resolved)) return -1;
    const Deadline deadline(TCP_CONNECT_MS);
    for (int i = 0; i < resolved.count && !deadline.Expired(); ++i) {
        const int fd = ConnectTo(resolved.addresses[i], deadline);
        if (fd >= 0) return fd;
    }
    return -1;
}

}  // namespace

bool ResolveHostNow(const char* host, const char* service, bool numericOnly, ResolvedHost& out) {
    out.count = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is always taken as a number. numericOnly adds AI_NUMERICHOST, so no name lookup
    // is made.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    if (getaddrinfo(host, service, &hints, &found) != 0) return false;
    CopyResolved(found, out);
    freeaddrinfo(found);
    return out.count > 0;
}

bool TcpOpen(TcpPort& port, const char* url) {
    port.lost = false;
    // The kept connection is reused only for the same url and while StillOpen finds it open;
    // otherwise it is closed first.
    if (connection.fd >= 0 && (std::strcmp(connection.url, url) != 0 || !StillOpen(connection.fd))) Drop();
    if (connection.fd < 0) {
        connection.fd = Connect(url);
        // The url is recorded only when the connect succeeded, so a failure leaves nothing to
        // match later.
        std::snprintf(connection.url, sizeof connection.url, "%s", connection.fd >= 0 ? url : "");
    }
    port.handle = connection.fd;
    return connection.fd >= 0;
}

void TcpDiscardInput(TcpPort& port) {
    unsigned char bytes[256];
    ssize_t n;
    while ((n = recv(Fd(port), bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
    }
    // A return of 0 means the peer closed. Other errors mark the connection lost, except
    // would-block, which only means the input is drained, and EINTR.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) port.lost = true;
}

void TcpWrite(TcpPort& port, const unsigned char* bytes, int count) {
    const Deadline deadline(SERIAL_WRITE_PER_BYTE_MS * count + SERIAL_WRITE_CONSTANT_MS);
    // A write that is cut short marks the connection lost, so TcpClose drops it.
    if (WriteWithin(Fd(port), bytes, count, true, deadline) < count) port.lost = true;
}

int TcpRead(TcpPort& port, unsigned char* bytes, int count) {
    bool ended = false;
    const int got = ReadWithin(Fd(port), bytes, count, ended);
    if (ended) port.lost = true;
    return got;
}

void TcpClose(TcpPort& port) {
    // The connection is dropped only if it is still the one this port used, so a connection made
    // since stays open.
    if (port.lost && connection.fd == Fd(port)) Drop();
    port.handle = -1;
}
