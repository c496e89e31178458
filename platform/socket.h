// The few socket calls a network port and the page's server need, thin over each OS
// (socket_posix.cpp, socket_win32.cpp); what to do with them (keep the connection, make it
// again, the bounds) is written once, in port/connection.cpp and serve/connections.cpp.
#pragma once

#include <cstdint>

#include "timing/deadline.h"
#include "platform/resolver.h"

struct Socket {
    std::intptr_t handle;  // a descriptor on POSIX, a SOCKET on Windows; NO_SOCKET when none
};

constexpr std::intptr_t NO_SOCKET = -1;

// Starts connecting to the address without waiting. The socket is non-blocking, not inherited
// by child processes, sends each write at once (TCP_NODELAY), acknowledges what arrives at once
// (SocketAcknowledgeAtOnce) and keeps urgent data in the stream (SO_OOBINLINE: a Telnet Synch
// sent urgent must not take a byte out of the data).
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

// The connection's round trip as the system measures it, in microseconds; each -1 where the
// system does not tell.
struct SocketRoundTrip {
    long long smoothedUs;  // the smoothed estimate (RFC 6298's SRTT)
    // The least the system has measured on it (Linux: over the last five minutes), its
    // handshake among them: the path's own time, which a peer's delayed acknowledgements
    // (taken for round trip in the smoothed estimate) do not inflate.
    long long leastUs;
};
SocketRoundTrip SocketRoundTrips(Socket& socket);

// Has what arrives on a client's connection acknowledged at once, not held back for an answer
// to carry: a device server under Nagle's rule sends the next piece of a reply only once the
// last is acknowledged. Linux (TCP_QUICKACK) forgets it as the traffic goes on, so it is set
// again after each read that took bytes; Windows (an acknowledgement for every segment) keeps
// it from the connect on, and this does nothing there.
void SocketAcknowledgeAtOnce(Socket& socket);

void SocketClose(Socket& socket);

// A listening socket's options before its bind: this program alone on its address and port (no
// second listener on them, as SO_REUSEPORT on Linux or SO_REUSEADDR alone on Windows would let
// in), yet bound again at once after a restart (POSIX SO_REUSEADDR; Windows SO_EXCLUSIVEADDRUSE).
void SocketListenOptions(std::intptr_t handle);

// --- A server's sockets (serve/connections.cpp) ---

// Listens on a numeric address ("127.0.0.1", "0.0.0.0", "::", "::1") and port (0: a free
// one): non-blocking, not inherited, with SocketListenOptions; "::" takes IPv4 clients too.
// boundPort: the port bound. False when it cannot (the port taken, an address not of this
// computer); nothing is then left open.
bool SocketListen(Socket& socket, const char* host, int port, int& boundPort);

constexpr int SOCKET_PEER_SIZE = 48;  // the longest IPv6 address as text, and its end

enum class AcceptResult { Accepted, NoneWaiting, Failed };

// Takes one connection waiting on a listening socket, without waiting: non-blocking, not
// inherited, each answer sent at once (TCP_NODELAY); peer: the client's address as text, an
// IPv4 client of a dual-stack socket as IPv4 ("192.0.2.7", "2001:db8::1"). NoneWaiting too when
// a client went before it was taken; Failed when the system refused (short of descriptors or
// buffers), the listening socket still there.
AcceptResult SocketAccept(Socket& listener, Socket& accepted, char* peer, int peerSize);

constexpr short SOCKET_READABLE = 1;
constexpr short SOCKET_WRITABLE = 2;
constexpr short SOCKET_ENDED = 4;  // hung up, reset or failed

struct SocketWait {
    Socket socket;
    short wanted;  // SOCKET_READABLE, SOCKET_WRITABLE
    short got;     // what it is now: of those wanted, and SOCKET_ENDED
};
constexpr int SOCKET_WAIT_MAX = 1024;

// Waits until one of the count sockets (at most SOCKET_WAIT_MAX) is ready as wanted or has
// ended, or timeoutMs passes; sets each one's got. The number ready; 0 at the time-out or on
// an interrupted wait; -1 when the wait failed.
int SocketWaitAny(SocketWait* waits, int count, int timeoutMs);

// Sends what the socket takes at once, never waiting: the bytes sent, 0 when it takes none
// now, -1 when the connection has failed.
int SocketSendNow(Socket& socket, const unsigned char* bytes, int count);

// Ends the connection both ways and leaves the socket open: every read, write and wait on it,
// in another thread or to come, ends at once.
void SocketShutdown(Socket& socket);

// Ends the sending half: the client reads the end of what was sent, and may still send.
void SocketShutdownSending(Socket& socket);

// How many descriptors the process may hold open at once (sockets among them); -1 when the
// system sets sockets no such bound (Windows).
int DescriptorsAllowed();

// A pair of connected sockets, non-blocking and not inherited: a byte sent into `writing`
// wakes a wait on `reading`. False when the system cannot make one (nothing left open).
bool SocketWakePair(Socket& reading, Socket& writing);
