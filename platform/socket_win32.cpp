// Sockets over Winsock: non-blocking connects and every wait by select().
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

#include "platform/socket.h"
#include "platform/winsock_win32.h"

namespace {

// The round-trip query of Windows 10 1703 on, declared as the system declares it, so that the
// program builds for older Windows too (which refuse the request).
constexpr DWORD SIO_TCP_INFO_REQUEST = _WSAIORW(IOC_VENDOR, 39);
struct TcpInfoV0 {
    int State;
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs;
    ULONG MinRttUs;
    ULONG BytesInFlight;
    ULONG Cwnd;
    ULONG SndWnd;
    ULONG RcvWnd;
    ULONG RcvBuf;
    ULONG64 BytesOut;
    ULONG64 BytesIn;
    ULONG BytesReordered;
    ULONG BytesRetrans;
    ULONG FastRetrans;
    ULONG DupAcksIn;
    ULONG TimeoutEpisodes;
    UCHAR SynRetrans;
};

SOCKET Handle(const Socket& socket) { return static_cast<SOCKET>(socket.handle); }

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

// Every segment acknowledged at once (Windows 8 on), not every second one or after 200 ms: a
// device server under Nagle's rule holds the rest of a reply until its first piece is. Asked
// before the connect and again once connected, whichever the system takes; older systems
// refuse it, and acknowledgements merely wait.
void AcknowledgeEverySegment(SOCKET s) {
    TCP_ACK_FREQUENCY_PARAMETERS everySegment{1};
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace

bool SocketConnectStart(Socket& socket, const SocketAddress& address) {
    socket.handle = NO_SOCKET;
    if (!WinsockReady()) return false;
    // Not inherited by programs this one might start.
    SOCKET s = WSASocketW(address.family, SOCK_STREAM, address.protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return false;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    // A refused connection fails at once instead of after SYN retransmissions (about a second
    // each time on Windows), which the connect bound would cut short anyway. Windows 8 on;
    // older systems refuse the request, and the bound still holds.
    TCP_INITIAL_RTO_PARAMETERS rto{TCP_INITIAL_RTO_UNSPECIFIED_RTT, TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &returned, nullptr, nullptr);
    AcknowledgeEverySegment(s);
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);  // each request at once
    setsockopt(s, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<const char*>(&on), sizeof on);  // urgent bytes in the stream
    if (connect(s, reinterpret_cast<const sockaddr*>(address.bytes), address.length) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        closesocket(s);
        return false;
    }
    socket.handle = static_cast<std::intptr_t>(s);  // connected or on its way: the wait tells
    return true;
}

int SocketConnectWait(Socket* sockets, int count, const Deadline& deadline, bool& connected) {
    // Winsock tells a connection made as writable, and one that failed as an exception.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int waited = 0;
    for (int i = 0; i < count; ++i) {
        if (sockets[i].handle == NO_SOCKET) continue;
        FD_SET(Handle(sockets[i]), &writable);
        FD_SET(Handle(sockets[i]), &failed);
        ++waited;
    }
    if (waited == 0) return -1;
    const int ms = deadline.RemainingMs();
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    if (select(0, nullptr, &writable, &failed, &limit) <= 0) return -1;
    for (int i = 0; i < count; ++i) {
        if (sockets[i].handle == NO_SOCKET) continue;
        const SOCKET s = Handle(sockets[i]);
        if (FD_ISSET(s, &failed)) {
            connected = false;
            return i;
        }
        if (FD_ISSET(s, &writable)) {
            int error = 0;
            int length = sizeof error;
            connected = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
            if (connected) AcknowledgeEverySegment(s);
            return i;
        }
    }
    return -1;
}

bool SocketWaitReadable(Socket& socket, const Deadline& deadline) { return WaitFor(Handle(socket), false, deadline); }

int SocketReceive(Socket& socket, unsigned char* bytes, int count) {
    const int n = recv(Handle(socket), reinterpret_cast<char*>(bytes), count, 0);
    if (n > 0) return n;
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    return -1;  // closed (0) or reset
}

int SocketSend(Socket& socket, const unsigned char* bytes, int count, const Deadline& deadline) {
    const SOCKET s = Handle(socket);
    int sent = 0;
    while (sent < count) {
        const int n = send(s, reinterpret_cast<const char*>(bytes + sent), count - sent, 0);
        if (n > 0) {
            sent += n;
        } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && WaitFor(s, true, deadline)) {
            continue;
        } else {
            break;
        }
    }
    return sent;
}

bool SocketStillOpen(Socket& socket) {
    const SOCKET s = Handle(socket);
    if (!WaitFor(s, false, Deadline(0))) return true;  // nothing to read: idle and open
    char byte;
    return recv(s, &byte, 1, MSG_PEEK) > 0;  // 0: closed; SOCKET_ERROR: reset
}

SocketRoundTrip SocketRoundTrips(Socket& socket) {
    // Windows 10 (1703) on; older systems refuse the request.
    SocketRoundTrip trip{-1, -1};
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (WSAIoctl(Handle(socket), SIO_TCP_INFO_REQUEST, &version, sizeof version, &info, sizeof info, &returned,
                 nullptr, nullptr) != 0 ||
        returned < sizeof info)
        return trip;
    if (info.RttUs > 0) trip.smoothedUs = info.RttUs;
    if (info.MinRttUs > 0 && info.MinRttUs != ~ULONG{0}) trip.leastUs = info.MinRttUs;  // all ones: no sample yet
    return trip;
}

void SocketAcknowledgeAtOnce(Socket&) {}  // set at the connect (AcknowledgeEverySegment), and kept

void SocketClose(Socket& socket) {
    if (socket.handle != NO_SOCKET) closesocket(Handle(socket));
    socket.handle = NO_SOCKET;
}

bool WinsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

void SocketListenOptions(std::intptr_t handle) {
    // Exclusive use alone: SO_REUSEADDR beside it would let another program bind the port too.
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

namespace {

// The address's text, an IPv4 address mapped into IPv6 (a dual-stack socket's IPv4 client) as IPv4.
void AddressText(const sockaddr_storage& address, char* text, int size) {
    text[0] = '\0';
    char buffer[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        InetNtopA(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, buffer, sizeof buffer);
    } else if (address.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            InetNtopA(AF_INET, v6.s6_addr + 12, buffer, sizeof buffer);
        else
            InetNtopA(AF_INET6, &v6, buffer, sizeof buffer);
    }
    std::snprintf(text, static_cast<size_t>(size), "%s", buffer);
}

// A socket that would block the server's one poller is no use to it: false, and the caller
// closes it.
bool NonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

bool SocketListen(Socket& socket, const char* host, int port, int& boundPort) {
    socket.handle = NO_SOCKET;
    if (!WinsockReady()) return false;
    sockaddr_storage address{};
    int length = 0;
    const bool ipv6 = std::strchr(host, ':') != nullptr;
    if (ipv6) {
        sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<u_short>(port));
        if (InetPtonA(AF_INET6, host, &a.sin6_addr) != 1) return false;
        length = sizeof a;
    } else {
        sockaddr_in& a = reinterpret_cast<sockaddr_in&>(address);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        if (InetPtonA(AF_INET, host, &a.sin_addr) != 1) return false;
        length = sizeof a;
    }
    SOCKET s = WSASocketW(address.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return false;
    if (!NonBlocking(s)) {
        closesocket(s);
        return false;
    }
    SocketListenOptions(static_cast<std::intptr_t>(s));
    if (ipv6) {
        // "::" takes IPv4 clients too (Windows makes IPv6 sockets IPv6-only unless told): a
        // system that will not is not what the user asked for.
        const DWORD v6only = std::strcmp(host, "::") == 0 ? 0 : 1;
        if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only) != 0 &&
            v6only == 0) {
            closesocket(s);
            return false;
        }
    }
    sockaddr_storage bound{};
    int boundLength = sizeof bound;
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(s, SOMAXCONN) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        closesocket(s);
        return false;
    }
    boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                                  : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    socket.handle = static_cast<std::intptr_t>(s);
    return true;
}

AcceptResult SocketAccept(Socket& listener, Socket& accepted, char* peer, int peerSize) {
    accepted.handle = NO_SOCKET;
    sockaddr_storage address{};
    int length = sizeof address;
    const SOCKET s = accept(Handle(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEINTR) return AcceptResult::NoneWaiting;
        return AcceptResult::Failed;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);  // not for programs this one starts
    if (!NonBlocking(s)) {
        closesocket(s);
        return AcceptResult::NoneWaiting;  // this client lost; the listening socket is fine
    }
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    AddressText(address, peer, peerSize);
    accepted.handle = static_cast<std::intptr_t>(s);
    return AcceptResult::Accepted;
}

int SocketWaitAny(SocketWait* waits, int count, int timeoutMs) {
    WSAPOLLFD polled[SOCKET_WAIT_MAX];
    if (count > SOCKET_WAIT_MAX) count = SOCKET_WAIT_MAX;
    for (int i = 0; i < count; ++i) {
        SHORT events = 0;
        if (waits[i].wanted & SOCKET_READABLE) events |= POLLRDNORM;
        if (waits[i].wanted & SOCKET_WRITABLE) events |= POLLWRNORM;
        polled[i].fd = Handle(waits[i].socket);
        polled[i].events = events;
        polled[i].revents = 0;
        waits[i].got = 0;
    }
    const int ready = WSAPoll(polled, static_cast<ULONG>(count), timeoutMs);
    if (ready == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const SHORT r = polled[i].revents;
        if (r & POLLRDNORM) waits[i].got |= SOCKET_READABLE;
        if (r & POLLWRNORM) waits[i].got |= SOCKET_WRITABLE;
        if (r & (POLLERR | POLLHUP | POLLNVAL)) waits[i].got |= SOCKET_ENDED;
    }
    return ready;
}

int SocketSendNow(Socket& socket, const unsigned char* bytes, int count) {
    const int n = send(Handle(socket), reinterpret_cast<const char*>(bytes), count, 0);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void SocketShutdown(Socket& socket) {
    if (socket.handle != NO_SOCKET) shutdown(Handle(socket), SD_BOTH);
}

void SocketShutdownSending(Socket& socket) {
    if (socket.handle != NO_SOCKET) shutdown(Handle(socket), SD_SEND);
}

int DescriptorsAllowed() { return -1; }  // sockets are handles, bounded by memory alone

bool SocketWakePair(Socket& reading, Socket& writing) {
    // Windows has no socketpair: a connection to a listening socket of its own on the loopback.
    reading.handle = writing.handle = NO_SOCKET;
    Socket listener{NO_SOCKET};
    int port = 0;
    if (!SocketListen(listener, "127.0.0.1", 0, port)) return false;
    SOCKET w = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool made = w != INVALID_SOCKET && connect(w, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    SOCKET r = INVALID_SOCKET;
    if (made) {
        // The connection is made: its other end is there to take, waited for briefly; and it is
        // this one's, not another program's that connected meanwhile.
        WSAPOLLFD p{Handle(listener), POLLRDNORM, 0};
        sockaddr_in mine{}, theirs{};
        int mineLength = sizeof mine, theirsLength = sizeof theirs;
        made = WSAPoll(&p, 1, 1000) > 0 &&
               (r = accept(Handle(listener), reinterpret_cast<sockaddr*>(&theirs), &theirsLength)) != INVALID_SOCKET &&
               getsockname(w, reinterpret_cast<sockaddr*>(&mine), &mineLength) == 0 && mine.sin_port == theirs.sin_port;
    }
    SocketClose(listener);
    if (!made) {
        if (w != INVALID_SOCKET) closesocket(w);
        if (r != INVALID_SOCKET) closesocket(r);
        return false;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(r), HANDLE_FLAG_INHERIT, 0);
    if (!NonBlocking(r) || !NonBlocking(w)) {
        closesocket(w);
        closesocket(r);
        return false;
    }
    const BOOL on = TRUE;
    setsockopt(w, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    reading.handle = static_cast<std::intptr_t>(r);
    writing.handle = static_cast<std::intptr_t>(w);
    return true;
}
