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
    if (StreamMode(stream) != OutputMode::Utf16) return WriteStream(stream, utf8, count);
    // A console shows UTF-16: the text converted a whole character at a time (count holds
    // whole characters).
    wchar_t units[1024];
    int done = 0;
    while (done < count) {
        int take = count - done < 1024 ? count - done : 1024;
        while (take < count - done && (static_cast<unsigned char>(utf8[done + take]) & 0xC0) == 0x80) --take;
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8 + done, take, units, 1024);
        DWORD written = 0;
        if (n <= 0 || !WriteConsoleW(Handle(stream), units, static_cast<DWORD>(n), &written, nullptr) ||
            written != static_cast<DWORD>(n))
            return done;
        done += take;
    }
    return done;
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
