#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/console.h"

namespace {

HANDLE Stdout() { return GetStdHandle(STD_OUTPUT_HANDLE); }

OutputMode DetectMode() {
    DWORD consoleMode = 0;
    return GetConsoleMode(Stdout(), &consoleMode) ? OutputMode::Utf16 : OutputMode::Raw;
}

}  // namespace

OutputMode StdoutMode() {
    static const OutputMode mode = DetectMode();
    return mode;
}

// WriteFile bypasses the C runtime, so "\r\n" is never turned into "\r\r\n".
int WriteOut(const char* bytes, int count) {
    int written = 0;
    while (written < count) {
        DWORD n = 0;
        if (!WriteFile(Stdout(), bytes + written, static_cast<DWORD>(count - written), &n, nullptr) || n == 0) break;
        written += static_cast<int>(n);
    }
    return written;
}

int WriteOutUtf16(const char16_t* units, int count) {
    DWORD n = 0;
    WriteConsoleW(Stdout(), reinterpret_cast<const wchar_t*>(units), static_cast<DWORD>(count), &n, nullptr);
    return static_cast<int>(n);
}
