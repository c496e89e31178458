// The connection to a serial device server, for every network kind of port (tcp://,
// rfc2217://): kept from one exchange to the next, as a device server serves one client at a
// time and many are slow to take a new one; made again when it was lost; the name lookup and
// the connect each bounded, so a server that cannot be reached is a port error within a
// second. OS-neutral, over the thin socket calls of socket.h.
#pragma once

#include "platform/serial_port.h"
#include "platform/socket.h"

constexpr int TCP_RESOLVE_MS = 500;  // a name lookup that takes longer is a port error
constexpr int TCP_CONNECT_MS = 500;  // so is a connection not made within this time
constexpr int TCP_HOST_SIZE = 256;
constexpr int TCP_SERVICE_SIZE = 6;  // "65535"

struct Connection {
    char url[SERIAL_DEVICE_NAME_SIZE];  // the address it was made to, as given
    Socket socket;
    int connectMs;                      // how long making it took, on the address that answered
    unsigned generation;                // counts the connections made, so a kind can tell a new one
    // The connection is new, its last read ended short of what it asked for, or stale bytes were
    // found before this request: the server may hold bytes from before (a late reply it has not
    // passed on yet).
    bool heldBytesPossible;
    // Exchanges in a row whose reply went into a server's command that never ended (rfc2217: a
    // subnegotiation without its end): the connection is made again after a few.
    int repliesSwallowed;
    // The address that answered last, tried first the next time the name is connected to; its
    // length is 0 while there is none.
    SocketAddress answered;
    // The least round trip seen on this connection (ConnectionRoundTrip), in microseconds; -1
    // while none was.
    long long leastRoundTripUs;
};

// The one connection the program keeps.
Connection& KeptConnection();

// Splits "HOST:PORT" (what follows a network port's scheme) into host (a name, an IPv4
// address, or an IPv6 address given in brackets, returned without them) and port (1..65535).
// False when it is not of that form.
bool SplitHostAndPort(const char* address, char* host, int hostSize, char* service, int serviceSize);

// An open connection to url: the kept one when it was made to the same address and is still
// open (idle, or with bytes waiting, which the kind then drops and so finds a close behind
// them), or a new one. False when the address cannot be reached in time.
//
// A name with several addresses has them all tried within the connect bound, RFC 8305's way:
// the first at once, each next one when those before it had their share of the time left (or
// failed), all of them racing until one answers. The address that answered goes first the next
// time, so a name whose first address is dead costs its share once, not at every reconnect.
bool ConnectionEnsure(Connection& connection, const char* url, int schemeLength);

void ConnectionDrop(Connection& connection);

// The reply window over a network: the line's own window plus a round trip (roundTripUs >= 0),
// otherwise the time the connection took to be made. Whole milliseconds, rounded up.
int NetworkReplyWindowMs(int lineWindowMs, long long roundTripUs, int connectMs);

// The connection's round trip, in microseconds, as the system measures it (SocketRoundTrips);
// -1 where it does not tell.
//   smoothedUs: the system's smoothed estimate. A peer that holds back its acknowledgement of a
//     request until its reply can carry it (as most do) has that wait counted in: on the
//     loopback to the simulator 13 to 27 ms where the path takes hundredths of a millisecond.
//     The whole window counts this one, read again before each request: the path's time with
//     the peer's waits on top, so a path grown slower since eats first into those (and then
//     into the scan's margin beyond the whole window).
//   leastUs: the least the system measured on the connection (its handshake among them), or,
//     where it does not keep one, the least of the smoothed estimates seen on it and the time
//     the connection took to be made: the path's own time, for the window of a reply's first
//     byte, in which a reply that comes later is not lost but seen as late.
// No loopback has a round trip worth the name, so a test puts its own measure in place;
// nullptr puts the system's back.
using RoundTripMeasure = SocketRoundTrip (*)(Socket& socket);
void SetRoundTripMeasure(RoundTripMeasure measure);
SocketRoundTrip ConnectionRoundTrip(Connection& connection);
