// Standard output, the console window and the keyboard. One implementation per OS.
#pragma once

enum class OutputMode {
    Raw,    // a pipe, a file, or a terminal that is not UTF-8: the bytes as they stand
    Utf8,   // a POSIX terminal with a UTF-8 locale: code page 866 shown as UTF-8
    Utf16,  // a Windows console: code page 866 shown through the wide-character API
};

enum class Stream { Out, Err };  // standard output, standard error

// Decided once per stream, at its first use.
OutputMode StreamMode(Stream stream);

// Writes all bytes to the stream at once, unbuffered. Errors (a closed pipe) are ignored
// and never end the program. Returns the number of bytes written.
int WriteStream(Stream stream, const char* bytes, int count);

// Windows console only: writes UTF-16 units. Returns the number of units written.
int WriteStreamUtf16(Stream stream, const char16_t* units, int count);

inline OutputMode StdoutMode() { return StreamMode(Stream::Out); }
inline int WriteOut(const char* bytes, int count) { return WriteStream(Stream::Out, bytes, count); }

// Sets the console window's title, where there is a console window (Windows).
void SetConsoleTitleText(const char16_t* title, int count);

// Sleeps for the given milliseconds on the monotonic clock, resuming after signals.
void PauseMs(int milliseconds);

// Waits for one key and returns it, or -1 when standard input has ended. From a terminal:
// one key press, no echo, no Enter, Ctrl+C counts as a key, and the terminal's settings
// are restored on every way out. Otherwise one byte of standard input.
int WaitKey();

// The wall clock in local time, for time stamps.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
    int utcOffsetMinutes;  // local time minus UTC
};
LocalTime LocalTimeNow();

// Watching the keyboard while a loop runs: a terminal or console is set so that a key can
// be seen as it is pressed, without echo (Ctrl+C still arrives as a signal), and put back by
// StopKeyWatch, or by the signal guard if the program ends by a signal. Standard input
// that is not a terminal is not watched.
void StartKeyWatch();
void StopKeyWatch();

// Sleeps until `when` on the steady clock (the time_since_epoch of std::chrono::steady_clock
// in nanoseconds). Returns true at once when a key is pressed (while watched) or a stop is
// requested (signals.h), false at `when`.
bool WaitUntilOrKey(long long whenNanoseconds);
