// The network kinds of port: a serial device server reached over raw TCP ("tcp://HOST:PORT"),
// or over Telnet with the COM-PORT-OPTION ("rfc2217://HOST:PORT"), which also sets the server's
// line to 9600 8N1. Both keep the one connection of connection.h, and read by the network's
// rules: the gaps between arriving bytes are the network's, not the instrument's, so a read is
// judged by its window alone (the line's 200 ms plus the connection's round trip, or the user's).
#pragma once

#include "port/connection.h"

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
    // bytes that came off the wire, commands included, so that a caller can tell "nothing" from
    // "commands only". Only data bytes make the line busy: a server's commands (a GO-AHEAD after
    // each reply, modem-state notices) say nothing of the instrument's line.
    int (*receive)(Socket& socket, unsigned char* data, int count, int& wire);
    // The bytes of a request as they go on the wire (room for 2 × count); returns their number.
    int (*encode)(const unsigned char* bytes, int count, unsigned char* wire);
    // Writes what must go just before a request when the server may hold stale bytes (some
    // were found waiting, the last read ended short, or the connection is new), the line being
    // quiet (rfc2217: the purge of the server's buffer), at most NETWORK_BEFORE_REQUEST_MAX
    // bytes; returns their number. nullptr when nothing.
    int (*beforeRequest)(unsigned char* wire);
    // The server has asked for nothing to be sent until it says so (rfc2217: FLOWCONTROL-SUSPEND
    // until FLOWCONTROL-RESUME). nullptr for a kind without such a request.
    bool (*sendingSuspended)();
    // The bytes received last went into a command whose end has not come (rfc2217: a
    // subnegotiation not ended yet). nullptr for a kind without commands.
    bool (*insideCommand)();
};

extern const NetworkKind TCP_KIND;
extern const NetworkKind RFC2217_KIND;

constexpr int NETWORK_FIRST_KEPT = 8;  // of the bytes dropped, the first ones kept for the caller

struct NetworkPort {
    const NetworkKind* kind;
    Connection* connection;
    bool lost;          // the connection closed, was reset or failed during the exchange
    bool requestHeld;   // the server kept asking for nothing to be sent: the request never went
    bool remade;        // the opening found the connection ended and made it again: the line went unwatched
    bool swallowed;     // a read ended short with its bytes going into a command without its end
    bool seeLateBytes;  // late bytes are to be seen here, so the server is never asked to drop them
    int windowMs;       // each read's window
    int headWindowMs;   // the window of a reply's first byte (NetworkReadHead)
    int quietMs;        // how long the line must stay quiet for what was arriving to be over
    int dropped;        // data bytes dropped that the next discard has not counted yet
    unsigned char droppedFirst[NETWORK_FIRST_KEPT];  // the first of them
};

// Opens (keeps, or makes again) the connection to url, whose scheme is schemeLength long, and
// makes a new one ready; false when it cannot be had in time. windowMs: the user's window, or
// 0 for the line's own plus the smoothed round trip. headWindowMs: the line's window for a
// reply's first byte, to which the least round trip is added (ConnectionRoundTrip); 0: the
// whole window. A server that asked for nothing to be
// sent is waited for within the window; one that does not say "go on" in it makes the exchange
// a port error, and its connection is kept (the next exchange waits again). seeLateBytes: the
// server is never asked to drop what it holds (the bytes are dropped here, counted and seen).
bool NetworkOpen(NetworkPort& port, const NetworkKind& kind, const char* url, int schemeLength, int windowMs,
                 int headWindowMs, bool seeLateBytes);

// Drops the bytes that were waiting (within a short bound); returns how many data bytes went
// since the last discard, with the first of them, at most firstSize, put into first.
int NetworkDiscard(NetworkPort& port, unsigned char* first, int firstSize);

// True when data bytes arrive within ms (a server's commands do not count); they are dropped,
// and counted by the next discard.
bool NetworkWaitInput(NetworkPort& port, int ms);

// Sends the request, once the server lets it be sent (within the window: otherwise nothing goes,
// and the read finds nothing).
void NetworkWrite(NetworkPort& port, const unsigned char* bytes, int count);

// Reads by the window alone; returns the data bytes read, 0..count.
int NetworkRead(NetworkPort& port, unsigned char* bytes, int count);

// The same with the head window for the first byte (once it came, the rest by the whole window).
int NetworkReadHead(NetworkPort& port, unsigned char* bytes, int count);

// Ends the exchange: the connection stays for the next one unless it was lost, or its replies
// went into a command without its end twice in a row (then the next exchange makes a new one).
void NetworkClose(NetworkPort& port);

// What the opening of a device server's connection found that the user should know (rfc2217://),
// as flags; none before a server has been negotiated with, and always none for the other kinds.
constexpr unsigned NETWORK_NOTE_COM_PORT_REFUSED = 1;  // no COM-PORT-OPTION: the line is as configured
constexpr unsigned NETWORK_NOTE_OTHER_SETTINGS = 2;    // it answered other line settings than asked
constexpr unsigned NETWORK_NOTE_BINARY_REFUSED = 4;    // no binary mode, one way or both
unsigned NetworkNotes();
