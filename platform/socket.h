// The few socket calls a network port needs, thin over each OS (socket_posix.cpp,
// socket_win32.cpp); what to do with them (keep the connection, make it again, the bounds)
// is written once, in connection.cpp.
#pragma once

#include <cstdint>

#include "platform/deadline.h"
#include "platform/resolver.h"

struct Socket {
    std::intptr_t handle;  // a descriptor on POSIX, a SOCKET on Windows; NO_SOCKET when none
};

constexpr std::intptr_t NO_SOCKET = -1;

// Connects to the address without blocking past the deadline; the socket is non-blocking,
// not inherited by child processes, and sends each write at once (TCP_NODELAY). False when
// no connection was made (nothing is then left open).
bool SocketConnect(Socket& socket, const SocketAddress& address, const Deadline& deadline);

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
