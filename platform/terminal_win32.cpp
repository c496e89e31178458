// Standard output and standard error on Windows: raw bytes to pipes and files, UTF-16 to a
// console through the wide-character API.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/terminal.h"

namespace {

HANDLE Handle(Stream stream) { return GetStdHandle(stream == Stream::Err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

OutputMode DetectMode(Stream stream) {
    DWORD consoleMode = 0;
    return GetConsoleMode(Handle(stream), &consoleMode) ? OutputMode::Utf16 : OutputMode::Raw;
}

}  // namespace

OutputMode StreamMode(Stream stream) {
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
        if (!WriteFile(h, bytes + written, static_cast<DWORD>(count - written), &n, nullptr) || n == 0) break;
        written += static_cast<int>(n);
    }
    return written;
}

int WriteStreamText(Stream stream, const char* utf8, int count) {
    return WriteStream(stream, utf8, count);  // Charset mode is POSIX only
}

int WriteStreamUtf16(Stream stream, const char16_t* units, int count) {
    DWORD n = 0;
    WriteConsoleW(Handle(stream), reinterpret_cast<const wchar_t*>(units), static_cast<DWORD>(count), &n, nullptr);
    return static_cast<int>(n);
}

void SetConsoleTitleText(const char16_t* title, int count) {
    wchar_t text[257];
    int n = 0;
    for (; n < count && n < 256; ++n) text[n] = static_cast<wchar_t>(title[n]);
    text[n] = L'\0';
    SetConsoleTitleW(text);
}
