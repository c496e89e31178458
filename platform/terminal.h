// Standard output and standard error, and the console window's title. One implementation
// per OS.
#pragma once

enum class OutputMode {
    Raw,      // a pipe, a file, or a code page 866 terminal: the bytes as they stand
    Utf8,     // a POSIX terminal with a UTF-8 locale: code page 866 shown as UTF-8
    Charset,  // a POSIX terminal in another character set: code page 866 shown as UTF-8
              // text, which WriteStreamText converts to that set
    Utf16,    // a Windows console: code page 866 shown through the wide-character API
};

enum class Stream { Out, Err };  // standard output, standard error

// Decided once per stream, at its first use.
OutputMode StreamMode(Stream stream);

// Writes all bytes to the stream at once, unbuffered. Errors (a closed pipe) are ignored
// and never end the program. Returns the number of bytes written.
int WriteStream(Stream stream, const char* bytes, int count);

// Writes UTF-8 text as the stream shows it: in Charset mode converted to the terminal's
// own character set, with '?' for each character the set lacks; otherwise the bytes as
// they stand. A call holds whole characters. Returns count when everything was written.
int WriteStreamText(Stream stream, const char* utf8, int count);

// Windows console only: writes UTF-16 units. Returns the number of units written.
int WriteStreamUtf16(Stream stream, const char16_t* units, int count);

inline OutputMode StdoutMode() { return StreamMode(Stream::Out); }
inline int WriteOut(const char* bytes, int count) { return WriteStream(Stream::Out, bytes, count); }
inline int WriteOutText(const char* utf8, int count) { return WriteStreamText(Stream::Out, utf8, count); }

// Sets the console window's title, where there is a console window (Windows).
void SetConsoleTitleText(const char16_t* title, int count);
