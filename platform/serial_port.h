// The serial port as the instrument link needs it: one plain handle and a few calls.
// One implementation per OS (serial_posix.cpp, serial_win32.cpp); the build picks one.
//
// Line: 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS off.
// Reads: return when the bytes asked for have arrived, the window (200 ms, or the user's) after
// the read began, or once more than 40 ms pass between two received bytes, whichever comes
// first. Writes of k bytes: bounded by 10 * k + 100 ms.
#pragma once

#include <cstdint>

struct SerialPort {
    std::intptr_t handle;  // a descriptor on POSIX, a HANDLE on Windows
    int windowMs;          // each read's window
    bool failed;           // a read or a wait found the device gone or in error since it was opened
};

constexpr int SERIAL_DEVICE_NAME_SIZE = 512;
constexpr int SERIAL_QUEUE_BYTES_MAX = 1032;  // the longest frame the link sends or takes

constexpr int SERIAL_BAUD_RATE = 9600;
constexpr int SERIAL_READ_TOTAL_MS = 200;
constexpr int SERIAL_READ_INTERVAL_MS = 40;
constexpr int SERIAL_WRITE_PER_BYTE_MS = 10;
constexpr int SERIAL_WRITE_CONSTANT_MS = 100;

// The device name of port portNumber, NUL-terminated within size bytes.
// Windows: \\.\COM<n>. POSIX: the path in TRIVELON_COM<n> when set, otherwise ttyS<n-1> under /dev,
// unless that is the system console: then an empty name, which no open accepts.
void SerialDeviceName(int portNumber, char* name, int size);

// Opens the device for exclusive use. False when it cannot be opened, is not a serial
// device, or is held by another process; nothing is then left open.
bool SerialOpen(SerialPort& port, const char* deviceName);

// Applies the line settings, time-outs (windowMs for each read) and queue sizes. Failures are
// ignored on purpose: a port that refuses a setting is still used, and the reply shows whether
// it worked.
void SerialSetup(SerialPort& port, int queueSize, int windowMs);

// Drops input already pending, so a late reply to an earlier request is never taken
// for the answer to the next one. Returns how many bytes there were (at least 1 when some
// were, where the system does not tell how many), and puts the first of them, at most
// firstSize, into first: a late reply's head names the instrument that sent it. flush: the
// driver's queue is flushed after the read as well (bytes on their way in go unseen); without,
// every byte dropped has been read, and what comes meanwhile is the next look's.
int SerialDiscardInput(SerialPort& port, unsigned char* first, int firstSize, bool flush);

// Sets the window of the reads after it (SerialSetup sets the first).
void SerialSetWindow(SerialPort& port, int windowMs);

// True when input arrives within ms.
bool SerialWaitInput(SerialPort& port, int ms);

void SerialWrite(SerialPort& port, const unsigned char* bytes, int count);

// Returns the number of bytes read, 0..count.
int SerialRead(SerialPort& port, unsigned char* bytes, int count);

void SerialClose(SerialPort& port);
