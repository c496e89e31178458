// UTF-8 and UTF-16 on Windows: the program works in UTF-8, the system's wide API in UTF-16.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// NUL-terminated UTF-8 to UTF-16 within size units; false when malformed or too long.
inline bool Utf8ToUtf16(const char* utf8, wchar_t* out, int size) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, size);
    return n > 0;
}

// NUL-terminated UTF-16 to UTF-8 within size bytes; false when it does not fit.
inline bool Utf16ToUtf8(const wchar_t* utf16, char* out, int size) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, -1, out, size, nullptr, nullptr);
    return n > 0;
}
