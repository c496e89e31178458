// The log file over Win32 handles, opened by its UTF-16 name so a path in any language
// works whatever the ANSI code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/file.h"
#include "platform/rules_win32.h"
#include "platform/text_win32.h"

namespace {

constexpr int FILE_PATH_UNITS = 2048;  // the command line takes paths of up to 1023 bytes

// LogFile keeps the HANDLE as an integer; this casts it back.
HANDLE Handle(const LogFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

// Callers report a read or write failure of their own with this code.
const int FILE_ERROR_IO = ERROR_READ_FAULT;

void FileErrorText(int error, char* text, int size) {
    wchar_t message[FILE_ERROR_TEXT_SIZE];
    // Language 0 lets the system choose the message's language.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, message, FILE_ERROR_TEXT_SIZE, nullptr);
    // Trailing line ends, periods and spaces are trimmed so the text fits inside a sentence:
    // "Access is denied.\r\n" becomes "Access is denied".
    while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' || message[length - 1] == L'.' ||
                          message[length - 1] == L' '))
        --length;
    message[length] = L'\0';
    // An empty message or a failed conversion falls back to the number, e.g. "error 5".
    if (length == 0 || !Utf16ToUtf8(message, text, size)) std::snprintf(text, static_cast<size_t>(size), "error %d", error);
}

// FileOpen shares reading only, so a second writer's open fails with a sharing violation.
bool FileInUse(int error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// Both codes are what WriteFile reports once a pipe's reader has closed or is closing.
bool FileReaderGone(int error) { return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA; }

namespace {

bool WideName(const char* path, wchar_t (&name)[FILE_PATH_UNITS], int& error) {
    if (Utf8ToUtf16(path, name, FILE_PATH_UNITS)) return true;
    // A failed conversion is reported as a system error code, so FileErrorText can still word it.
    error = ERROR_INVALID_NAME;
    return false;
}

// Opens or creates the file for writing; file.regular says whether it is one on a disk.
bool OpenForWriting(LogFile& file, const char* path, DWORD access, DWORD sharing, DWORD disposition, int& error) {
    // The handle is set invalid first, so after a failed open FileClose does nothing.
    file.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    file.regular = false;
    wchar_t name[FILE_PATH_UNITS];
    if (!WideName(path, name, error)) return false;
    const HANDLE h = CreateFileW(name, access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    // Only a disk file is read back, sized and cut; pipes and character devices are written only.
    file.regular = GetFileType(h) == FILE_TYPE_DISK;
    file.handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

}  // namespace

// FILE_SHARE_READ alone makes another writer fail with a sharing violation (FileInUse);
// OPEN_ALWAYS creates a missing file.
bool FileOpen(LogFile& file, const char* path, int& error) {
    // Others may read the log while it grows (a viewer, a spreadsheet's import).
    return OpenForWriting(file, path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, error);
}

bool FileOpenStandardOutput(LogFile& file, int& error) {
    file.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    file.regular = false;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // A console, a pipe or a missing handle returns false and leaves error untouched; the caller
    // then writes a stream.
    if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK) return false;
    // A handle of its own that can also read the file back; the shell's stays open for writing.
    const HANDLE h = ReOpenFile(out, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (h == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    file.handle = reinterpret_cast<std::intptr_t>(h);
    // Only disk files get here, so the reopened handle is always regular.
    file.regular = true;
    return true;
}

long long FileSize(LogFile& file, int& error) {
    // A device or a pipe has no size to read back, so 0 is returned without asking the system.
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
    // The 64-bit offset is split in halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(Handle(file), bytes, static_cast<DWORD>(count), &got, &at)) {
        const DWORD code = GetLastError();
        // Reading at or past the end returns 0 bytes, as pread does.
        if (code == ERROR_HANDLE_EOF) return 0;
        error = static_cast<int>(code);
        return -1;
    }
    return static_cast<int>(got);
}

int FileAppend(LogFile& file, const char* bytes, int count, int& error) {
    const HANDLE h = Handle(file);
    LARGE_INTEGER zero{};
    // The handle has no append mode, and reads and FileTruncate move its file pointer, as can a
    // shell's handle to the same file, so the end is looked up before every append.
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
        // A write of nothing is taken as a full disk, giving the caller a reason.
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
    // The pointer is moved to size and the end of file set there; the next FileAppend seeks to the
    // end again anyway.
    if (!SetFilePointerEx(Handle(file), at, nullptr, FILE_BEGIN) || !SetEndOfFile(Handle(file))) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

bool FileClose(LogFile& file, int& error) {
    const HANDLE h = Handle(file);
    // The handle is marked invalid before it is closed, so a second FileClose returns true without
    // closing twice.
    file.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return true;
    if (!CloseHandle(h)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

const char FILE_PATH_SEPARATORS[] = "/\\";

bool FileOpenRead(LogFile& file, const char* path, int& error) {
    file.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    file.regular = false;
    wchar_t name[FILE_PATH_UNITS];
    if (!WideName(path, name, error)) return false;
    // Names IsDeviceName accepts are refused before any open or attribute lookup, so such a device
    // is never opened.
    if (IsDeviceName(name)) {
        error = FILE_NOT_REGULAR;
        return false;
    }
    const DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    // A folder is refused without being opened.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = FILE_NOT_REGULAR;
        return false;
    }
    // The logging run opened it sharing reads; it goes on writing while this one reads.
    const HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    // A path that passed the checks yet is not a disk file is closed again and refused.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        error = FILE_NOT_REGULAR;
        return false;
    }
    file.regular = true;
    file.handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool FileCreate(LogFile& file, const char* path, int& error) {
    // No sharing and CREATE_NEW: an existing file fails with an error FileExists recognises.
    return OpenForWriting(file, path, GENERIC_WRITE, 0, CREATE_NEW, error);
}

// Both codes are accepted, as either may report an existing file.
bool FileExists(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

bool FileSync(LogFile& file, int& error) {
    if (FlushFileBuffers(Handle(file))) return true;
    error = static_cast<int>(GetLastError());
    return false;
}

bool FileRename(const char* from, const char* to, int& error) {
    wchar_t source[FILE_PATH_UNITS];
    wchar_t target[FILE_PATH_UNITS];
    if (!WideName(from, source, error) || !WideName(to, target, error)) return false;
    // MOVEFILE_REPLACE_EXISTING replaces a file at the target; MOVEFILE_WRITE_THROUGH returns only
    // once the move has been flushed to disk.
    if (MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    error = static_cast<int>(GetLastError());
    return false;
}

bool FileRemove(const char* path, int& error) {
    wchar_t name[FILE_PATH_UNITS];
    if (!WideName(path, name, error)) return false;
    if (DeleteFileW(name)) return true;
    error = static_cast<int>(GetLastError());
    return false;
}
