// The key prompt and the key watch on a Windows console.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <timeapi.h>

#include <chrono>

#include "platform/keyboard.h"
#include "platform/rules_win32.h"
#include "platform/signal_guard_win32.h"
#include "platform/signals.h"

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
        if (record.EventType == KEY_EVENT && EndsKeyWait(record.Event.KeyEvent)) {
            key = record.Event.KeyEvent.uChar.UnicodeChar;
            break;
        }
    }
    SetConsoleMode(in, savedMode);
    GuardConsoleInput(nullptr, 0);
    return key;
}

namespace {

bool keyWatched = false;
DWORD keyWatchSavedMode = 0;

HANDLE Stdin() { return GetStdHandle(STD_INPUT_HANDLE); }

}  // namespace

void StartKeyWatch() {
    // Waits wake at the millisecond, not the 15.6 ms default tick, while the schedule runs.
    timeBeginPeriod(1);
    if (keyWatched || !GetConsoleMode(Stdin(), &keyWatchSavedMode)) return;
    GuardConsoleInput(Stdin(), keyWatchSavedMode);
    SetConsoleMode(Stdin(), ENABLE_PROCESSED_INPUT);  // no line input, no echo; Ctrl+C stays a signal
    keyWatched = true;
}

void StopKeyWatch() {
    timeEndPeriod(1);
    if (!keyWatched) return;
    FlushConsoleInputBuffer(Stdin());
    SetConsoleMode(Stdin(), keyWatchSavedMode);
    GuardConsoleInput(nullptr, 0);
    keyWatched = false;
}

bool WaitUntilOrKey(long long whenNanoseconds) {
    for (;;) {
        if (StopRequested()) return true;
        const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        const long long left = whenNanoseconds - now > 0 ? whenNanoseconds - now : 0;
        const DWORD ms = static_cast<DWORD>((left + 999999) / 1000000);  // due already: one look all the same
        if (!keyWatched) {
            if (left == 0) return false;
            Sleep(ms);
            continue;
        }
        if (WaitForSingleObject(Stdin(), ms) == WAIT_OBJECT_0) {
            INPUT_RECORD records[16];
            DWORD n = 0;
            if (ReadConsoleInputW(Stdin(), records, 16, &n)) {
                for (DWORD i = 0; i < n; ++i)
                    if (records[i].EventType == KEY_EVENT && EndsKeyWait(records[i].Event.KeyEvent)) return true;
            }
        }
        if (left == 0) return false;
    }
}
