// Standard output and standard error, and the console window's title. One implementation
// per OS.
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
