// The network kinds of port: a serial device server reached over raw TCP ("tcp://HOST:PORT"),
// or over Telnet with the COM-PORT-OPTION ("rfc2217://HOST:PORT"), which also sets the server's
// line to 9600 8N1. Both keep the one connection of connection.h, and read by the network's
// rules: the gaps between arriving bytes are the network's, not the instrument's, so a read is
// judged by its window alone (the line's 200 ms plus the connection's round trip, or the user's).
#pragma once

#include "platform/connection.h"

constexpr char TCP_SCHEME[] = "tcp://";
constexpr char RFC2217_SCHEME[] = "rfc2217://";

struct NetworkPort;

constexpr int NETWORK_BEFORE_REQUEST_MAX = 16;

// What makes one network kind of port differ from another; the rest is network_port.cpp's.
struct NetworkKind {
    // Makes a new connection ready for use (rfc2217: the Telnet negotiation and the line's
    // settings), within its own bound; false when it cannot be (a port error).
    bool (*opening)(Connection& connection);
    // Takes what has arrived, at most count bytes off the wire, and writes their data into data:
    // the data bytes (0 when none), or -1 when the connection has ended. wire is set to the
    // bytes that came off the wire, commands included: they show the line is not quiet.
    int (*receive)(Socket& socket, unsigned char* data, int count, int& wire);
    // The bytes of a request as they go on the wire (room for 2 × count); returns their number.
    int (*encode)(const unsigned char* bytes, int count, unsigned char* wire);
    // Writes what must go just before a request when the server may hold stale bytes (some
    // were found waiting, the last read ended short, or the connection is new), the line being
    // quiet (rfc2217: the purge of the server's buffer), at most NETWORK_BEFORE_REQUEST_MAX
    // bytes; returns their number. nullptr when nothing.
    int (*beforeRequest)(unsigned char* wire);
};

extern const NetworkKind TCP_KIND;
extern const NetworkKind RFC2217_KIND;

struct NetworkPort {
    const NetworkKind* kind;
    Connection* connection;
    bool lost;          // the connection closed, was reset or failed during the exchange
    int windowMs;       // each read's window
    int quietMs;        // how long the line must stay quiet for what was arriving to be over
    int droppedAtOpen;  // wire bytes found waiting (and dropped) when the connection was checked
};

// Opens (keeps, or makes again) the connection to url, whose scheme is schemeLength long, and
// makes a new one ready; false when it cannot be had in time. windowMs: the user's window, or
// 0 for the line's own plus the round trip.
bool NetworkOpen(NetworkPort& port, const NetworkKind& kind, const char* url, int schemeLength, int windowMs);

// Drops the bytes that were waiting (within a short bound); returns how many came off the wire.
int NetworkDiscard(NetworkPort& port);

// True when bytes arrive within ms.
bool NetworkWaitInput(NetworkPort& port, int ms);

void NetworkWrite(NetworkPort& port, const unsigned char* bytes, int count);

// Reads by the window alone; returns the data bytes read, 0..count.
int NetworkRead(NetworkPort& port, unsigned char* bytes, int count);

// Ends the exchange: the connection stays for the next one unless it was lost.
void NetworkClose(NetworkPort& port);

// The server took the line settings (rfc2217://): false when it refused the COM-PORT-OPTION,
// or answered with other settings than asked for, and runs its line as it was configured;
// always true for the other kinds.
bool NetworkLineSettingsTaken();
