// The line settings record, the key filter of the Windows console and the device names of
// the file system, as pure functions that a test can check field by field.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "platform/serial_port.h"

// The record for SetCommState: 9600 baud, 8N1, no flow control of any kind, DTR and RTS off.
// It starts from the port's own record where GetCommState gave one (current; nullptr when it
// failed), as Microsoft documents, and sets every field that matters. XonChar and XoffChar
// get the usual DC1 and DC3: they are inert with fOutX and fInX off, but drivers (the USB CDC
// class driver among them) refuse a record whose two characters are equal.
inline DCB LineSettings(const DCB* current) {
    DCB dcb;
    if (current != nullptr)
        dcb = *current;
    else
        std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = static_cast<DWORD>(sizeof dcb);
    dcb.BaudRate = SERIAL_BAUD_RATE;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = 0;
    dcb.fDummy2 = 0;
    dcb.wReserved = 0;  // must be zero
    dcb.XonLim = 0;
    dcb.XoffLim = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    return dcb;
}

// The time-outs for SetCommTimeouts: a read ends windowMs after it began (200 ms, or the user's
// window), or once more than 40 ms pass between two received bytes; a write of k bytes may take
// 10 ms a byte and 100 ms more.
inline COMMTIMEOUTS LineTimeouts(int windowMs) {
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = SERIAL_READ_INTERVAL_MS;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(windowMs);
    timeouts.WriteTotalTimeoutMultiplier = SERIAL_WRITE_PER_BYTE_MS;
    timeouts.WriteTotalTimeoutConstant = SERIAL_WRITE_CONSTANT_MS;
    return timeouts;
}

// True for a key press that ends the key prompt: one that types a character, or a function,
// arrow or editing key. Shift, Ctrl, Alt, the lock keys and the Windows keys alone do not.
inline bool EndsKeyWait(const KEY_EVENT_RECORD& key) {
    if (!key.bKeyDown) return false;
    if (key.uChar.UnicodeChar != 0) return true;
    const WORD vk = key.wVirtualKeyCode;
    if (vk >= VK_F1 && vk <= VK_F24) return true;
    switch (vk) {
        case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN:
        case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
        case VK_INSERT: case VK_DELETE:
            return true;
        default:
            return false;
    }
}

inline bool SameLetters(const wchar_t* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = a[i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != static_cast<wchar_t>(b[i])) return false;
    }
    return true;
}

// A name Windows takes for a device whatever the folder: \\.\anything, CON, NUL, COM1,
// LPT1 (with any extension, and with the colon of "COM1:"). Such a path is never opened.
inline bool IsDeviceName(const wchar_t* name) {
    if (name[0] == L'\\' && name[1] == L'\\' && name[2] == L'.' && name[3] == L'\\') return true;
    size_t end = std::wcslen(name);
    if (end > 0 && name[end - 1] == L':') --end;  // "COM1:" is COM1
    size_t base = 0;
    for (size_t i = 0; i < end; ++i)
        if (name[i] == L'\\' || name[i] == L'/' || name[i] == L':') base = i + 1;
    size_t stem = 0;
    while (base + stem < end && name[base + stem] != L'.' && name[base + stem] != L' ') ++stem;
    const wchar_t* const b = name + base;
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == std::strlen(device) && SameLetters(b, device, stem)) return true;
    const bool numbered = stem == 4 && b[3] >= L'1' && b[3] <= L'9';
    return numbered && (SameLetters(b, "COM", 3) || SameLetters(b, "LPT", 3));
}
