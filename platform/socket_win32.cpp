// Sockets over Winsock: non-blocking connects and every wait by select().
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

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

long long SocketRoundTripUs(Socket& socket) {
    // Windows 10 (1703) on; older systems refuse the request.
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (WSAIoctl(Handle(socket), SIO_TCP_INFO_REQUEST, &version, sizeof version, &info, sizeof info, &returned,
                 nullptr, nullptr) == 0 &&
        returned >= sizeof info && info.RttUs > 0)
        return info.RttUs;
    return -1;
}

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
