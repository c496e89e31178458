/*
 * Writes standard output and standard error as raw bytes, or as UTF-16 when the stream is a real
 * console, and reads keys from the console's input. Each stream's mode is detected on first use
 * and then kept. WaitKey and the key watch switch the input console's mode, register it with
 * GuardConsoleInput so a signal can put it back, and restore it themselves on the normal way out.
 * StartKeyWatch and StopKeyWatch share keyWatched and the saved mode with WaitUntilOrKey, which
 * must run between them to see keys. LocalTimeNow gives the local time with its offset from UTC.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <timeapi.h>

#include <chrono>

#include "platform/console.h"
#include "platform/rules_win32.h"
#include "platform/signal_guard_win32.h"
#include "platform/signals.h"

namespace {

// Any stream other than Stream::Err maps to standard output.
HANDLE Handle(Stream stream) { return GetStdHandle(stream == Stream::Err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

OutputMode DetectMode(Stream stream) {
    DWORD consoleMode = 0;
    // GetConsoleMode succeeds only on a console handle, so output redirected to a file or a pipe
    // is written Raw.
    return GetConsoleMode(Handle(stream), &consoleMode) ? OutputMode::Utf16 : OutputMode::Raw;
}

}  // namespace

OutputMode StreamMode(Stream stream) {
    // Function-local statics: each stream is detected once, on its first call, so a later change
    // of the handle is not seen.
    static const OutputMode out = DetectMode(Stream::Out);
    if (stream == Stream::Out) return out;
    static const OutputMode err = DetectMode(Stream::Err);
    return err;
}

// WriteFile bypasses the C runtime, so "\r\n" is never turned into "\r\r\n".
int WriteStream(Stream stream, const char* bytes, int count) {
    const HANDLE h = Handle(stream);
    int written = 0;
    while (written < count) {
        DWORD n = 0;
        // WriteFile may write only part of the request, so it is called again for the rest; a
        // failure or a write of nothing stops the loop, and the bytes written so far are returned.
        if (!WriteFile(h, bytes + written, static_cast<DWORD>(count - written), &n, nullptr) || n == 0) break;
        written += static_cast<int>(n);
    }
    return written;
}

int WriteStreamUtf16(Stream stream, const char16_t* units, int count) {
    DWORD n = 0;
    // No retry: the count WriteConsoleW reports is returned as it is, so a caller sees a short or
    // failed write as fewer units than count.
    WriteConsoleW(Handle(stream), reinterpret_cast<const wchar_t*>(units), static_cast<DWORD>(count), &n, nullptr);
    return static_cast<int>(n);
}

void SetConsoleTitleText(const char16_t* title, int count) {
    // Room for 256 units and the terminator; a longer title is cut, e.g. count 300 stops n at 256
    // and text[256] ends the string.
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
    // Mode 0 also drops line input and echo, so a single key press is returned without waiting for
    // Enter.
    SetConsoleMode(in, 0);
    int key = -1;
    for (;;) {
        INPUT_RECORD record;
        DWORD n = 0;
        // A failed read leaves key at -1, the same answer as ended input.
        if (!ReadConsoleInputW(in, &record, 1, &n) || n != 1) break;
        // Mouse, focus and size events, and key events EndsKeyWait rejects, are skipped and the
        // loop reads on.
        if (record.EventType == KEY_EVENT && EndsKeyWait(record.Event.KeyEvent)) {
            key = record.Event.KeyEvent.uChar.UnicodeChar;
            break;
        }
    }
    // The saved mode is put back before the guard is cleared, so a signal at any point still finds
    // a mode to restore.
    SetConsoleMode(in, savedMode);
    GuardConsoleInput(nullptr, 0);
    return key;
}

LocalTime LocalTimeNow() {
    FILETIME utcFile;
    GetSystemTimeAsFileTime(&utcFile);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    FileTimeToSystemTime(&utcFile, &utc);
    // When the conversion fails, local time is taken as UTC, which makes the offset 0.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    FILETIME localFile;
    SystemTimeToFileTime(&local, &localFile);
    ULARGE_INTEGER u;
    ULARGE_INTEGER l;
    u.LowPart = utcFile.dwLowDateTime;
    u.HighPart = utcFile.dwHighDateTime;
    l.LowPart = localFile.dwLowDateTime;
    l.HighPart = localFile.dwHighDateTime;
    // FILETIME counts 100 ns; the sub-millisecond part of the UTC time is dropped on both sides.
    const long long difference = static_cast<long long>(l.QuadPart / 10000) - static_cast<long long>(u.QuadPart / 10000);
    LocalTime t{};
    t.year = local.wYear;
    t.month = local.wMonth;
    t.day = local.wDay;
    t.hour = local.wHour;
    t.minute = local.wMinute;
    t.second = local.wSecond;
    t.millisecond = local.wMilliseconds;
    // Adding half a minute away from zero rounds to the nearest minute: 7,200,000 ms becomes
    // 7,230,000 / 60,000 = 120; -18,000,000 becomes -18,030,000 / 60,000 = -300.
    t.utcOffsetMinutes = static_cast<int>((difference + (difference < 0 ? -30000 : 30000)) / 60000);
    return t;
}

namespace {

// Shared by StartKeyWatch, StopKeyWatch and WaitUntilOrKey; keyWatchSavedMode holds the mode
// StopKeyWatch restores.
bool keyWatched = false;
DWORD keyWatchSavedMode = 0;

HANDLE Stdin() { return GetStdHandle(STD_INPUT_HANDLE); }

}  // namespace

void StartKeyWatch() {
    // Waits wake at the millisecond, not the 15.6 ms default tick, while the schedule runs.
    timeBeginPeriod(1);
    // The timer period is raised before these checks and lowered in StopKeyWatch without any
    // check, so the two calls pair up whether or not input is watched.
    if (keyWatched || !GetConsoleMode(Stdin(), &keyWatchSavedMode)) return;
    GuardConsoleInput(Stdin(), keyWatchSavedMode);
    SetConsoleMode(Stdin(), ENABLE_PROCESSED_INPUT);  // no line input, no echo; Ctrl+C stays a signal
    keyWatched = true;
}

void StopKeyWatch() {
    timeEndPeriod(1);
    if (!keyWatched) return;
    // Keys typed during the watch are discarded so they do not reach later reads.
    FlushConsoleInputBuffer(Stdin());
    SetConsoleMode(Stdin(), keyWatchSavedMode);
    GuardConsoleInput(nullptr, 0);
    keyWatched = false;
}

bool WaitUntilOrKey(long long whenNanoseconds) {
    for (;;) {
        // Checked at the top of every round, before the clock is read again.
        if (StopRequested()) return true;
        const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        const long long left = whenNanoseconds - now > 0 ? whenNanoseconds - now : 0;
        // Rounded up to whole milliseconds: 1,500,000 ns left waits 2 ms; 0 left gives a zero wait
        // that only looks.
        const DWORD ms = static_cast<DWORD>((left + 999999) / 1000000);  // due already: one look all the same
        if (!keyWatched) {
            // Without a watch this is a plain sleep until due.
            if (left == 0) return false;
            Sleep(ms);
            continue;
        }
        // The input handle is signalled while any input record is pending, key or not; the records
        // are read here so a non-key event cannot keep the wait returning at once.
        if (WaitForSingleObject(Stdin(), ms) == WAIT_OBJECT_0) {
            INPUT_RECORD records[16];
            DWORD n = 0;
            // Up to 16 records are taken at a time; a key behind them is found on the next round.
            if (ReadConsoleInputW(Stdin(), records, 16, &n)) {
                for (DWORD i = 0; i < n; ++i)
                    if (records[i].EventType == KEY_EVENT && EndsKeyWait(records[i].Event.KeyEvent)) return true;
            }
        }
        // Due: the zero-millisecond look above has been taken, so the wait ends without a key.
        if (left == 0) return false;
    }
}
