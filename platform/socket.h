// The few socket calls a network port needs, thin over each OS (socket_posix.cpp,
// socket_win32.cpp); what to do with them (keep the connection, make it again, the bounds)
// is written once, in connection.cpp.
#pragma once

#include <cstdint>

#include "timing/deadline.h"
#include "platform/resolver.h"

struct Socket {
    std::intptr_t handle;  // a descriptor on POSIX, a SOCKET on Windows; NO_SOCKET when none
};

constexpr std::intptr_t NO_SOCKET = -1;

// Starts connecting to the address without waiting. The socket is non-blocking, not inherited
// by child processes, sends each write at once (TCP_NODELAY) and keeps urgent data in the
// stream (SO_OOBINLINE: a Telnet Synch sent urgent must not take a byte out of the data).
// False when it failed at once (nothing is then left open).
bool SocketConnectStart(Socket& socket, const SocketAddress& address);

// Waits until one of the count sockets being connected (those that are not NO_SOCKET) is
// connected or has failed, or the deadline passes. Returns the index of one that got there,
// connected telling which; -1 at the deadline. A failed one is left for the caller to close.
int SocketConnectWait(Socket* sockets, int count, const Deadline& deadline, bool& connected);

// Waits until something can be read (bytes, the end of the connection, an error) or the
// deadline passes; a deadline that passed before the wait still gets one look, so bytes
// already there are taken. True when something can be read.
bool SocketWaitReadable(Socket& socket, const Deadline& deadline);

// Reads what is there, up to count: the bytes read (> 0), 0 when nothing is waiting, -1 when
// the connection has ended (closed by the peer, reset, failed).
int SocketReceive(Socket& socket, unsigned char* bytes, int count);

// Sends the bytes within the deadline; returns how many went (fewer on a failure or time-out).
int SocketSend(Socket& socket, const unsigned char* bytes, int count, const Deadline& deadline);

// The connection is still open: idle, or with bytes waiting; false once closed or reset.
bool SocketStillOpen(Socket& socket);

// The system's smoothed estimate of the connection's round trip, in microseconds; -1 when
// the system does not tell.
long long SocketRoundTripUs(Socket& socket);

void SocketClose(Socket& socket);

// A listening socket's options before its bind: this program alone on its address and port (no
// second listener on them, as SO_REUSEPORT on Linux or SO_REUSEADDR alone on Windows would let
// in), yet bound again at once after a restart (POSIX SO_REUSEADDR; Windows SO_EXCLUSIVEADDRUSE).
void SocketListenOptions(std::intptr_t handle);
