// Every kind of port the instrument link can open, behind one small interface. The name's
// scheme picks the kind once, as a URL handler would: "tcp://HOST:PORT" a serial device server
// over raw TCP, "rfc2217://HOST:PORT" one that speaks Telnet with the COM-PORT-OPTION (schemes
// in any case), anything else a serial device. The link never learns which it got.
#pragma once

#include "port/network_port.h"
#include "platform/serial_port.h"

struct PortKind;  // the handlers of one kind (port.cpp)

struct PortSettings {
    int queueSize;  // the serial driver's queues
    int windowMs;   // the reply window the user set; 0: the kind's own
    // The window of a reply's first byte (PortReadHead), the line's: over a network the round
    // trip is added. 0: the whole window.
    int headWindowMs;
    // Late bytes are to be seen: a device server is never asked to drop what it holds, and a
    // serial device stays open between exchanges (until PortCloseKept or an opening without
    // this), with nothing flushed unseen, so that every byte the line carried reaches a discard
    // or a read.
    bool seeLateBytes;
};

constexpr int PORT_FIRST_KEPT = NETWORK_FIRST_KEPT;  // of the bytes a discard drops, the first ones kept

struct Port {
    const PortKind* kind;
    SerialPort serial;
    NetworkPort network;
    int serialWindowMs;      // a serial line's whole window and its head window
    int serialHeadWindowMs;
    bool serialKept;  // a serial device kept open between exchanges (PortSettings::seeLateBytes)
};

// Opens the port and applies its settings (a serial line's speed and time-outs, a device
// server's line). False when it cannot be opened; nothing is then left open.
bool PortOpen(Port& port, const char* name, const PortSettings& settings);

// Drops input already pending, so a late reply is never taken for the next one's. When there
// was some, or when tailPossible (the caller's last reply was cut short or bad, so its rest may
// be on the line with no byte pending at this instant), goes on dropping until the line has
// been quiet for the gap limit, for at most the time the longest frame takes on the line (the
// rest of a long reply still arriving). Returns the bytes dropped; the first of them, at most
// PORT_FIRST_KEPT, go into first.
int PortDiscardInput(Port& port, bool tailPossible, unsigned char* first);

// Watches the line for at most ms: when bytes come, drops them as PortDiscardInput does until
// the line is quiet, and returns their number (their first into first); 0 when none came.
int PortListen(Port& port, int ms, unsigned char* first);

void PortWrite(Port& port, const unsigned char* bytes, int count);

// Reads by the port's rules (timed_read.h); returns the number of bytes read, 0..count.
int PortRead(Port& port, unsigned char* bytes, int count);

// The first read of a reply: its first byte by the head window of the settings, the rest, once
// it came, by the whole window (with no head window, the same as PortRead).
int PortReadHead(Port& port, unsigned char* bytes, int count);

// The whole window of a read, as the port applies it (over a network with the round trip).
int PortWindowMs(const Port& port);

// True when the port failed since it was opened: a device server's connection closed, was reset
// or failed, or the server held the request back (flow suspended) past its window; on a serial
// device, never: one that goes away is found when it is opened again.
bool PortLost(const Port& port);

// True when the opening found a device server's connection gone and made it again: the line
// went unwatched meanwhile, and what it carried then is lost.
bool PortRemade(const Port& port);

// Closes the port, or keeps a serial device open when late bytes are to be seen.
void PortClose(Port& port);

// Closes the serial device kept open for late bytes, if any.
void PortCloseKept();

// True when name is meant as a network address ("tcp://...", "rfc2217://...", any case),
// well formed or not; schemeLength is set to the scheme's length.
bool IsNetworkAddress(const char* name, int& schemeLength);

// Splits a network address ("tcp://HOST:PORT", "rfc2217://HOST:PORT", schemes in any case) into
// its host and port. False when name is not a network address, or not one of that form.
bool ParseNetworkAddress(const char* name, char* host, int hostSize, char* service, int serviceSize);
