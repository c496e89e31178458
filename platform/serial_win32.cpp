// The serial port over the Win32 communications API: blocking reads and writes bounded
// by the driver's own time-outs.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/rules_win32.h"
#include "platform/serial_port.h"

namespace {

HANDLE Handle(const SerialPort& port) { return reinterpret_cast<HANDLE>(port.handle); }

}  // namespace

void SerialDeviceName(int portNumber, char* name, int size) {
    std::snprintf(name, static_cast<size_t>(size), "\\\\.\\COM%d", portNumber);
}

bool SerialOpen(SerialPort& port, const char* deviceName) {
    HANDLE h = CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    port.windowMs = SERIAL_READ_TOTAL_MS;
    port.failed = false;
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        port.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
        return false;
    }
    port.handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

void SerialSetup(SerialPort& port, int queueSize, int windowMs) {
    HANDLE h = Handle(port);
    port.windowMs = windowMs;

    DCB current;
    std::memset(&current, 0, sizeof current);
    current.DCBlength = static_cast<DWORD>(sizeof current);
    DCB dcb = LineSettings(GetCommState(h, &current) ? &current : nullptr);
    SetCommState(h, &dcb);

    COMMTIMEOUTS timeouts = LineTimeouts(windowMs);
    SetCommTimeouts(h, &timeouts);

    SetupComm(h, static_cast<DWORD>(queueSize), static_cast<DWORD>(queueSize));
}

namespace {

// Bytes waiting in the driver's input queue.
int Pending(HANDLE h) {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(h, &errors, &status) ? static_cast<int>(status.cbInQue) : 0;
}

}  // namespace

int SerialDiscardInput(SerialPort& port, unsigned char* first, int firstSize, bool flush) {
    HANDLE h = Handle(port);
    if (flush) {
        const int pending = Pending(h);
        // No more than is queued: such a read returns at once, whatever the time-outs.
        const int wanted = pending < firstSize ? pending : firstSize;
        DWORD got = 0;
        if (wanted > 0) ReadFile(h, first, static_cast<DWORD>(wanted), &got, nullptr);
        PurgeComm(h, PURGE_RXCLEAR);
        return pending;
    }
    // Every byte read and counted, none purged unseen: what is queued, a few times over for
    // bytes that come meanwhile (each read is of queued bytes only, so it returns at once).
    int dropped = 0;
    unsigned char bytes[256];
    for (int round = 0; round < 8; ++round) {
        const int pending = Pending(h);
        if (pending <= 0) break;
        const DWORD wanted = static_cast<DWORD>(pending < static_cast<int>(sizeof bytes) ? pending : sizeof bytes);
        DWORD got = 0;
        if (!ReadFile(h, bytes, wanted, &got, nullptr)) port.failed = true;
        if (got == 0) break;
        for (DWORD i = 0; i < got && dropped + static_cast<int>(i) < firstSize; ++i) first[dropped + i] = bytes[i];
        dropped += static_cast<int>(got);
    }
    return dropped;
}

void SerialSetWindow(SerialPort& port, int windowMs) {
    port.windowMs = windowMs;
    COMMTIMEOUTS timeouts = LineTimeouts(windowMs);
    SetCommTimeouts(Handle(port), &timeouts);
}

bool SerialWaitInput(SerialPort& port, int ms) {
    // The handle is not opened for overlapped events: the queue is looked at every few ms.
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    for (;;) {
        if (Pending(Handle(port)) > 0) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(2);
    }
}

void SerialWrite(SerialPort& port, const unsigned char* bytes, int count) {
    DWORD written = 0;
    WriteFile(Handle(port), bytes, static_cast<DWORD>(count), &written, nullptr);
}

int SerialRead(SerialPort& port, unsigned char* bytes, int count) {
    DWORD got = 0;
    // A failed read reports what it got; it fails when the device is gone (an adapter unplugged).
    if (!ReadFile(Handle(port), bytes, static_cast<DWORD>(count), &got, nullptr)) port.failed = true;
    return static_cast<int>(got);
}

void SerialClose(SerialPort& port) {
    HANDLE h = Handle(port);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
    CloseHandle(h);
    port.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}
