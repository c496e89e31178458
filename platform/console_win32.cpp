#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/console.h"
#include "platform/signal_guard_win32.h"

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

void SetConsoleTitleText(const char16_t* title, int count) {
    wchar_t text[257];
    int n = 0;
    for (; n < count && n < 256; ++n) text[n] = static_cast<wchar_t>(title[n]);
    text[n] = L'\0';
    SetConsoleTitleW(text);
}

void PauseMs(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}

int WaitKey() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD savedMode = 0;
    if (!GetConsoleMode(in, &savedMode)) {
        // Not a console: one byte of standard input; its end ends the wait.
        unsigned char byte = 0;
        DWORD n = 0;
        if (!ReadFile(in, &byte, 1, &n, nullptr) || n != 1) return -1;
        return byte;
    }
    // No processed input: Ctrl+C arrives as a key instead of ending the program. Ctrl+Break
    // still ends it, after the guard has put the console's mode back.
    GuardConsoleInput(in, savedMode);
    SetConsoleMode(in, 0);
    int key = -1;
    for (;;) {
        INPUT_RECORD record;
        DWORD n = 0;
        if (!ReadConsoleInputW(in, &record, 1, &n) || n != 1) break;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            const WORD vk = record.Event.KeyEvent.wVirtualKeyCode;
            if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) continue;  // modifiers alone are not a key
            key = record.Event.KeyEvent.uChar.UnicodeChar;
            break;
        }
    }
    SetConsoleMode(in, savedMode);
    GuardConsoleInput(nullptr, 0);
    return key;
}
