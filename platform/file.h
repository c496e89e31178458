// A log file written in whole rows: opened by a UTF-8 path on every OS, read from its start,
// appended to, and cut back to an earlier size when a row could not be written whole.
// One implementation per OS (file_posix.cpp, file_win32.cpp).
#pragma once

#include <cstdint>

struct LogFile {
    std::intptr_t handle;  // a descriptor on POSIX, a HANDLE on Windows
    bool regular;          // a regular file: it can be read back and cut; not a device or a pipe
};

// The system's error for an input/output failure (EIO, ERROR_READ_FAULT).
extern const int FILE_ERROR_IO;

// The system's own words for an error (errno, GetLastError), as UTF-8, within size bytes.
constexpr int FILE_ERROR_TEXT_SIZE = 256;
void FileErrorText(int error, char* text, int size);

// Opens path (UTF-8) for reading and writing, creating it when it does not exist, for this
// program alone (another writer is refused). A pipe or a device is opened for writing only and
// never waited on. False with the system's error when it cannot be opened.
bool FileOpen(LogFile& file, const char* path, int& error);

// Standard output as a log file when it is a regular file (`> file`, `>> file`), opened anew
// for reading and appending, so a line written in part can be cut off again as in any log.
// False when it is not one, or cannot be opened so: it is then written as a stream.
bool FileOpenStandardOutput(LogFile& file, int& error);

// The error of FileOpen says another program has the file open for writing.
bool FileInUse(int error);

// The error of a write says the reader of a pipe has gone.
bool FileReaderGone(int error);

// The file's size in bytes; 0 for a device or a pipe; -1 with error set on failure.
long long FileSize(LogFile& file, int& error);

// Reads up to count bytes at offset; returns how many were read, -1 on failure.
int FileReadAt(LogFile& file, long long offset, char* bytes, int count, int& error);

// Writes count bytes at the file's end. Returns the bytes written (count when all were); on a
// short write error holds the system's reason (ENOSPC, EDQUOT, EIO...).
int FileAppend(LogFile& file, const char* bytes, int count, int& error);

// Cuts the file to size bytes. False with error on failure.
bool FileTruncate(LogFile& file, long long size, int& error);

// Closes the file; false with error when the system reports that data may not have been
// written.
bool FileClose(LogFile& file, int& error);

// ---- reading a log, and writing a file whole under its name ---------------------------

// What separates a path's folders here ("/"; on Windows "/" and "\").
extern const char FILE_PATH_SEPARATORS[];

// The error of FileOpenRead for a path that is not a regular file (a folder, a device, a
// pipe): such a path is never opened, so a serial port is never touched.
constexpr int FILE_NOT_REGULAR = -1;

// Opens an existing regular file (UTF-8 path) for reading only; a program writing it may go on
// (a log still growing). False with the system's error, or FILE_NOT_REGULAR.
bool FileOpenRead(LogFile& file, const char* path, int& error);

// Creates a new file (UTF-8 path) for writing; fails when one exists (FileExists(error)).
bool FileCreate(LogFile& file, const char* path, int& error);

// The error of FileCreate says the file exists.
bool FileExists(int error);

// Waits until what was written is on the disk.
bool FileSync(LogFile& file, int& error);

// Gives the file at from the name to in one step, replacing a file there.
bool FileRename(const char* from, const char* to, int& error);

// Removes the file.
bool FileRemove(const char* path, int& error);
