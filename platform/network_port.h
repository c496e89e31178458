// The network kinds of port: a serial device server reached over raw TCP ("tcp://HOST:PORT"),
// or over Telnet with the COM-PORT-OPTION ("rfc2217://HOST:PORT"), which also sets the server's
// line to 9600 8N1. Both keep the one connection of connection.h. A network is not a serial
// line: the gaps between arriving bytes are the network's, so a reply is judged whole within
// its window, which counts from the request and includes the connection's round trip.
#pragma once

#include "platform/connection.h"
#include "platform/deadline.h"

constexpr char TCP_SCHEME[] = "tcp://";
constexpr char RFC2217_SCHEME[] = "rfc2217://";

struct NetworkPort {
    Connection* connection;
    bool lost;        // the connection closed, was reset or failed during the exchange
    int windowMs;     // the reply window of this exchange
    Deadline reply{0};  // when the reply's window closes (set when the request has gone)
    bool purged;      // rfc2217: the server was asked to drop what it holds, this exchange
    int droppedAtOpen;  // bytes found waiting (and dropped) when the connection was checked
};

// Each opens (keeps, or makes again) the connection; false when it cannot be had in time.
// windowMs: the user's reply window, or 0 for the line's own plus the round trip.
bool TcpOpen(NetworkPort& port, const char* url, int windowMs);
bool Rfc2217Open(NetworkPort& port, const char* url, int windowMs);

// The bytes that were waiting, dropped; returns how many.
int TcpDiscard(NetworkPort& port);
int Rfc2217Discard(NetworkPort& port);  // also asks the server to drop what it holds

bool NetworkWaitInput(NetworkPort& port, int ms);
void TcpWrite(NetworkPort& port, const unsigned char* bytes, int count);
void Rfc2217Write(NetworkPort& port, const unsigned char* bytes, int count);
int TcpRead(NetworkPort& port, unsigned char* bytes, int count);
int Rfc2217Read(NetworkPort& port, unsigned char* bytes, int count);

// Ends the exchange: the connection stays for the next one unless it was lost.
void NetworkClose(NetworkPort& port);

// Shared by the two kinds: the connection kept or made, and the window worked out; the
// request sent, counted as lineBytes on the server's line, and the reply's window started.
bool NetworkOpenConnection(NetworkPort& port, const char* url, int schemeLength, int windowMs);
void NetworkSend(NetworkPort& port, const unsigned char* bytes, int count, int lineBytes);

// The server took the line settings (rfc2217://): false when it refused the COM-PORT-OPTION
// and runs its line as it was configured; always true for the other kinds.
bool NetworkLineSettingsTaken();
