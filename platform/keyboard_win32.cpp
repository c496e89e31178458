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

void EndKeyWatch() {
    FlushConsoleInputBuffer(Stdin());
    SetConsoleMode(Stdin(), keyWatchSavedMode);
    GuardConsoleInput(nullptr, 0);
    keyWatched = false;
}

// True at a key press. A console that cannot be read any more is no longer watched: the
// wait goes on without it instead of waking again and again.
bool TakeKey() {
    INPUT_RECORD records[16];
    DWORD n = 0;
    if (!ReadConsoleInputW(Stdin(), records, 16, &n)) {
        EndKeyWatch();
        return false;
    }
    for (DWORD i = 0; i < n; ++i)
        if (records[i].EventType == KEY_EVENT && EndsKeyWait(records[i].Event.KeyEvent)) return true;
    return false;
}

}  // namespace

void StartKeyWatch() {
    // Waits wake at the millisecond, not the 15.6 ms default tick, while the schedule runs.
    timeBeginPeriod(1);
    if (keyWatched || !GetConsoleMode(Stdin(), &keyWatchSavedMode)) return;
    GuardConsoleInput(Stdin(), keyWatchSavedMode);
    // No line input, no echo; Ctrl+C stays a signal. QuickEdit off: a stray click would
    // select text and hold up every write to the console, the rows with it, until a key.
    SetConsoleMode(Stdin(), ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS);
    FlushConsoleInputBuffer(Stdin());  // keys typed during the search are no key press
    keyWatched = true;
}

void StopKeyWatch() {
    timeEndPeriod(1);
    if (keyWatched) EndKeyWatch();
}

bool WaitUntilOrKey(long long whenNanoseconds) {
    for (;;) {
        if (StopRequested()) return true;
        const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        const long long left = whenNanoseconds - now > 0 ? whenNanoseconds - now : 0;
        const DWORD ms = static_cast<DWORD>((left + 999999) / 1000000);  // due already: one look all the same
        // The stop event is set by the console control handler: Ctrl+C ends the wait at
        // once, whether or not standard input is a console.
        HANDLE handles[2];
        DWORD count = 0;
        if (StopRequestedEvent() != nullptr) handles[count++] = StopRequestedEvent();
        if (keyWatched) handles[count++] = Stdin();
        const DWORD woke = count > 0 ? WaitForMultipleObjects(count, handles, FALSE, ms) : WAIT_FAILED;
        if (keyWatched && woke == WAIT_OBJECT_0 + count - 1 && TakeKey()) return true;
        if (woke == WAIT_FAILED) {
            if (keyWatched)
                EndKeyWatch();  // the console's handle gone bad: the wait goes on without it
            else
                Sleep(ms);
        }
        if (left == 0) return false;
    }
}

// The console sends no signal when its window changes: the screen looks at its size itself.
Waited WaitUntilKeyOrResize(long long whenNanoseconds) {
    return WaitUntilOrKey(whenNanoseconds) ? Waited::KeyOrStop : Waited::Due;
}
