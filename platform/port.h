// Every kind of port the instrument link can open, behind one small interface. The name
// decides the kind once: "tcp://HOST:PORT" is a serial device server over TCP, anything
// else a serial device. The link never learns which it got.
#pragma once

#include "platform/serial_port.h"
#include "platform/tcp_port.h"

struct Port {
    bool overTcp;
    SerialPort serial;
    TcpPort tcp;
};

// Opens the port and applies the line settings, time-outs and queue sizes (serial).
// False when it cannot be opened; nothing is then left open.
bool PortOpen(Port& port, const char* name, int queueSize);
void PortDiscardInput(Port& port);
void PortWrite(Port& port, const unsigned char* bytes, int count);
int PortRead(Port& port, unsigned char* bytes, int count);
void PortClose(Port& port);
