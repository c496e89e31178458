// The line settings record and the key filter of the Windows console, as pure functions
// that a test can check field by field.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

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
