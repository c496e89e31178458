// A serial device server over Winsock: a non-blocking connect bounded by select(), and the
// serial port's read rule and write bound on the socket.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

#include "platform/deadline.h"
#include "platform/resolver.h"
#include "platform/serial_port.h"
#include "platform/tcp_port.h"
#include "platform/timed_read.h"

namespace {

struct Connection {
    char url[SERIAL_DEVICE_NAME_SIZE];
    SOCKET socket;
};
Connection connection = {{}, INVALID_SOCKET};

SOCKET Socket(const TcpPort& port) { return static_cast<SOCKET>(port.handle); }

bool WinsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

void Drop() {
    if (connection.socket != INVALID_SOCKET) closesocket(connection.socket);
    connection.socket = INVALID_SOCKET;
    connection.url[0] = '\0';
}

// Waits until the socket can be read (or written) or the deadline passes. A deadline that
// has passed still gets one look, so bytes already there are taken.
bool WaitFor(SOCKET s, bool forWriting, const Deadline& deadline) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    const int ms = deadline.RemainingMs();
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    const int n = select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed, &limit);
    return n > 0;
}

bool StillOpen(SOCKET s) {
    if (!WaitFor(s, false, Deadline(0))) return true;  // nothing to read: idle and open
    char byte;
    return recv(s, &byte, 1, MSG_PEEK) > 0;  // 0: closed; SOCKET_ERROR: reset
}

SOCKET ConnectTo(const SocketAddress& address, const Deadline& deadline) {
    SOCKET s = socket(address.family, SOCK_STREAM, address.protocol);
    if (s == INVALID_SOCKET) return s;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    // A refused connection fails at once instead of after SYN retransmissions (about a second
    // each time on Windows), which the connect bound would cut short anyway. Windows 8 on;
    // older systems refuse the request, and the bound still holds.
    TCP_INITIAL_RTO_PARAMETERS rto{TCP_INITIAL_RTO_UNSPECIFIED_RTT, TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &returned, nullptr, nullptr);
    int result = connect(s, reinterpret_cast<const sockaddr*>(address.bytes), address.length);
    if (result != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        int error = 0;
        int length = sizeof error;
        if (WaitFor(s, true, deadline) &&
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0)
            result = 0;
    }
    if (result != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL on = TRUE;  // each request goes out at once, not held back to be joined with more
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

SOCKET Connect(const char* url) {
    char host[TCP_HOST_SIZE];
    char service[TCP_SERVICE_SIZE];
    if (!WinsockReady() || !ParseTcpAddress(url, host, sizeof host, service, sizeof service)) return INVALID_SOCKET;
    ResolvedHost resolved;
    if (!ResolveHost(host, service, TCP_RESOLVE_MS, resolved)) return INVALID_SOCKET;
    const Deadline deadline(TCP_CONNECT_MS);
    for (int i = 0; i < resolved.count && !deadline.Expired(); ++i) {
        const SOCKET s = ConnectTo(resolved.addresses[i], deadline);
        if (s != INVALID_SOCKET) return s;
    }
    return INVALID_SOCKET;
}

}  // namespace

bool ResolveHostNow(const char* host, const char* service, bool numericOnly, ResolvedHost& out) {
    out.count = 0;
    if (!WinsockReady()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, service, &hints, &found) != 0) return false;
    CopyResolved(found, out);
    freeaddrinfo(found);
    return out.count > 0;
}

bool TcpOpen(TcpPort& port, const char* url) {
    port.lost = false;
    if (connection.socket != INVALID_SOCKET && (std::strcmp(connection.url, url) != 0 || !StillOpen(connection.socket)))
        Drop();
    if (connection.socket == INVALID_SOCKET) {
        connection.socket = Connect(url);
        std::snprintf(connection.url, sizeof connection.url, "%s", connection.socket != INVALID_SOCKET ? url : "");
    }
    port.handle = static_cast<std::intptr_t>(connection.socket);
    return connection.socket != INVALID_SOCKET;
}

void TcpDiscardInput(TcpPort& port) {
    char bytes[256];
    int n;
    while ((n = recv(Socket(port), bytes, sizeof bytes, 0)) > 0) {
    }
    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) port.lost = true;
}

void TcpWrite(TcpPort& port, const unsigned char* bytes, int count) {
    const Deadline deadline(SERIAL_WRITE_PER_BYTE_MS * count + SERIAL_WRITE_CONSTANT_MS);
    int sent = 0;
    while (sent < count) {
        const int n = send(Socket(port), reinterpret_cast<const char*>(bytes + sent), count - sent, 0);
        if (n > 0) {
            sent += n;
        } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && WaitFor(Socket(port), true, deadline)) {
            continue;
        } else {
            port.lost = true;
            return;
        }
    }
}

int TcpRead(TcpPort& port, unsigned char* bytes, int count) {
    const SOCKET s = Socket(port);
    const auto wait = [s](const Deadline& limit) { return WaitFor(s, false, limit); };
    const auto readSome = [s](unsigned char* into, int wanted, int& got) {
        const int n = recv(s, reinterpret_cast<char*>(into), wanted, 0);
        got = n > 0 ? n : 0;
        if (n > 0) return ReadStep::Data;
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return ReadStep::Nothing;
        return ReadStep::Ended;  // closed or reset
    };
    bool ended = false;
    const int got = TimedRead(bytes, count, wait, readSome, ended);
    if (ended) port.lost = true;
    return got;
}

void TcpClose(TcpPort& port) {
    if (port.lost && connection.socket == Socket(port)) Drop();
    port.handle = static_cast<std::intptr_t>(INVALID_SOCKET);
}
