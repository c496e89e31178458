// The screen on a Windows console: virtual-terminal processing for the escape sequences,
// the console's window for its size. A console that cannot take the sequences (before
// Windows 10) is no screen: the watch keeps to its lines there.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/screen.h"
#include "platform/signal_guard_win32.h"

namespace {

// Older SDK headers lack the flag; its value is fixed by the console's interface.
constexpr DWORD VIRTUAL_TERMINAL_PROCESSING = 0x0004;

HANDLE Handle(Stream stream) { return GetStdHandle(stream == Stream::Err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

HANDLE screenHandle = nullptr;
DWORD savedMode = 0;
int lastColumns = 0;
int lastRows = 0;

}  // namespace

bool OpenScreen(Stream stream, const char* restore, int restoreLength) {
    const HANDLE out = Handle(stream);
    DWORD mode = 0;
    if (screenHandle != nullptr || !GetConsoleMode(out, &mode)) return false;
    if (!SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | VIRTUAL_TERMINAL_PROCESSING)) return false;
    screenHandle = out;
    savedMode = mode;
    GuardConsoleOutput(out, mode, restore, restoreLength);
    ScreenSize(stream, lastColumns, lastRows);
    return true;
}

void CloseScreen() {
    if (screenHandle == nullptr) return;
    GuardConsoleOutput(nullptr, 0, nullptr, 0);
    SetConsoleMode(screenHandle, savedMode);
    screenHandle = nullptr;
}

bool ScreenSize(Stream stream, int& columns, int& rows) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(Handle(stream), &info)) return false;
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return columns > 0 && rows > 0;
}

// The console sends no signal when its window changes: the size is looked at each time.
bool TakeScreenResize() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (screenHandle == nullptr || !GetConsoleScreenBufferInfo(screenHandle, &info)) return false;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (columns == lastColumns && rows == lastRows) return false;
    lastColumns = columns;
    lastRows = rows;
    return true;
}

bool TakeScreenContinued() { return false; }  // a console program is never stopped and continued
