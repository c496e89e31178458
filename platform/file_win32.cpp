// The log file over Win32 handles, opened by its UTF-16 name so a path in any language
// works whatever the ANSI code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

#include "platform/file.h"
#include "platform/text_win32.h"

namespace {

constexpr int FILE_PATH_UNITS = 2048;  // the command line takes paths of up to 1023 bytes

HANDLE Handle(const LogFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

const int FILE_ERROR_IO = ERROR_READ_FAULT;

void FileErrorText(int error, char* text, int size) {
    wchar_t message[FILE_ERROR_TEXT_SIZE];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, message, FILE_ERROR_TEXT_SIZE, nullptr);
    while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' || message[length - 1] == L'.' ||
                          message[length - 1] == L' '))
        --length;
    message[length] = L'\0';
    if (length == 0 || !Utf16ToUtf8(message, text, size)) std::snprintf(text, static_cast<size_t>(size), "error %d", error);
}

bool FileInUse(int error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

bool FileReaderGone(int error) { return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA; }

bool FileOpen(LogFile& file, const char* path, int& error) {
    file.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    file.regular = false;
    wchar_t name[FILE_PATH_UNITS];
    if (!Utf8ToUtf16(path, name, FILE_PATH_UNITS)) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    // Others may read the log while it grows (a viewer, a spreadsheet's import).
    const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    file.regular = GetFileType(h) == FILE_TYPE_DISK;
    file.handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

long long FileSize(LogFile& file, int& error) {
    if (!file.regular) return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Handle(file), &size)) {
        error = static_cast<int>(GetLastError());
        return -1;
    }
    return size.QuadPart;
}

int FileReadAt(LogFile& file, long long offset, char* bytes, int count, int& error) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(Handle(file), bytes, static_cast<DWORD>(count), &got, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        error = static_cast<int>(code);
        return -1;
    }
    return static_cast<int>(got);
}

int FileAppend(LogFile& file, const char* bytes, int count, int& error) {
    const HANDLE h = Handle(file);
    LARGE_INTEGER zero{};
    if (file.regular && !SetFilePointerEx(h, zero, nullptr, FILE_END)) {
        error = static_cast<int>(GetLastError());
        return 0;
    }
    int written = 0;
    while (written < count) {
        DWORD n = 0;
        if (!WriteFile(h, bytes + written, static_cast<DWORD>(count - written), &n, nullptr)) {
            error = static_cast<int>(GetLastError());
            break;
        }
        if (n == 0) {
            error = ERROR_DISK_FULL;
            break;
        }
        written += static_cast<int>(n);
    }
    return written;
}

bool FileTruncate(LogFile& file, long long size, int& error) {
    LARGE_INTEGER at;
    at.QuadPart = size;
    if (!SetFilePointerEx(Handle(file), at, nullptr, FILE_BEGIN) || !SetEndOfFile(Handle(file))) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

bool FileClose(LogFile& file, int& error) {
    const HANDLE h = Handle(file);
    file.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return true;
    if (!CloseHandle(h)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}
