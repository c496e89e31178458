// A serial line behind a serial device server, reached over TCP: "tcp://HOST:PORT". The
// exchange keeps the serial port's rules (read_rule in timed_read.h, the write bound).
// One implementation per OS (tcp_posix.cpp, tcp_win32.cpp).
//
// The connection is kept from one exchange to the next, as a device server serves one
// client at a time and many are slow to take a new one; it is made again when it was lost.
#pragma once

#include <cstdint>

constexpr char TCP_URL_PREFIX[] = "tcp://";
constexpr int TCP_RESOLVE_MS = 500;  // a name lookup that takes longer is a port error
constexpr int TCP_CONNECT_MS = 500;  // so is a connection not made within this time
constexpr int TCP_HOST_SIZE = 256;
constexpr int TCP_SERVICE_SIZE = 6;  // "65535"

struct TcpPort {
    std::intptr_t handle;  // the connection's socket
    bool lost;             // the connection closed, was reset or failed during the exchange
};

// True when name is meant as a TCP address ("tcp://..."), well formed or not.
bool IsTcpAddress(const char* name);

// Splits "tcp://HOST:PORT" into host (a name, an IPv4 address, or an IPv6 address given in
// brackets, returned without them) and port (1..65535). False when it is not of that form.
bool ParseTcpAddress(const char* name, char* host, int hostSize, char* service, int serviceSize);

// Connects (or keeps the connection of the last exchange with the same address). False
// when the address is malformed, does not resolve, or no connection is made in time.
bool TcpOpen(TcpPort& port, const char* url);

// Drops the bytes already received, so a late reply is never taken for the next one's.
void TcpDiscardInput(TcpPort& port);

void TcpWrite(TcpPort& port, const unsigned char* bytes, int count);

// Returns the number of bytes read, 0..count.
int TcpRead(TcpPort& port, unsigned char* bytes, int count);

// Ends the exchange: the connection stays for the next one unless it was lost.
void TcpClose(TcpPort& port);
