// The log file over POSIX descriptors: every write and every cut checked.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/signals.h"

namespace {

int Fd(const LogFile& file) { return static_cast<int>(file.handle); }

}  // namespace

const int FILE_ERROR_IO = EIO;

void FileErrorText(int error, char* text, int size) {
    std::snprintf(text, static_cast<size_t>(size), "%s", std::strerror(error));
}

bool FileOpen(LogFile& file, const char* path, int& error) {
    file.handle = -1;
    file.regular = false;
    // A reader that goes away from a pipe must not end the program: the write fails instead.
    signal(SIGPIPE, SIG_IGN);
    struct stat status {};
    const bool exists = stat(path, &status) == 0;
    // A pipe or a device is only written to, never waited on: a pipe with no reader is refused
    // at once (ENXIO), and one whose reader stops reading makes the write fail, not hang.
    const bool regular = !exists || S_ISREG(status.st_mode);
    const int flags = regular ? O_RDWR | O_CREAT : O_WRONLY | O_NONBLOCK;
    const int fd = open(path, flags | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    file.regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // One writer at a time: another run's rows would be cut when this one cuts a failed row.
    if (file.regular && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        close(fd);
        return false;
    }
    file.handle = fd;
    return true;
}

bool FileOpenStandardOutput(LogFile& file, int& error) {
    file.handle = -1;
    file.regular = false;
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // Opened by its name in /proc, the file gets a description of its own, with reading and
    // O_APPEND, whatever the shell's redirection gave descriptor 1.
    return FileOpen(file, "/proc/self/fd/1", error) && file.regular;
}

bool FileInUse(int error) { return error == EWOULDBLOCK; }

bool FileReaderGone(int error) { return error == EPIPE; }

long long FileSize(LogFile& file, int& error) {
    if (!file.regular) return 0;
    struct stat status {};
    if (fstat(Fd(file), &status) != 0) {
        error = errno;
        return -1;
    }
    return static_cast<long long>(status.st_size);
}

int FileReadAt(LogFile& file, long long offset, char* bytes, int count, int& error) {
    for (;;) {
        const ssize_t n = pread(Fd(file), bytes, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

int FileAppend(LogFile& file, const char* bytes, int count, int& error) {
    int written = 0;
    while (written < count) {
        const ssize_t n = write(Fd(file), bytes + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR && !StopRequested()) {
            continue;
        } else {
            error = n < 0 ? errno : ENOSPC;  // a write of nothing: no room
            break;
        }
    }
    return written;
}

bool FileTruncate(LogFile& file, long long size, int& error) {
    while (ftruncate(Fd(file), static_cast<off_t>(size)) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
    }
    return true;
}

bool FileClose(LogFile& file, int& error) {
    const int fd = Fd(file);
    file.handle = -1;
    if (fd < 0) return true;
    // close() reports a write the system could not complete (a network file system, a full
    // disk noticed late); EINTR leaves the descriptor closed on Linux.
    if (close(fd) != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

const char FILE_PATH_SEPARATORS[] = "/";

bool FileOpenRead(LogFile& file, const char* path, int& error) {
    file.handle = -1;
    file.regular = false;
    struct stat status {};
    if (stat(path, &status) != 0) {
        error = errno;
        return false;
    }
    // Looked at before opening: opening a terminal device alone changes its line.
    if (!S_ISREG(status.st_mode)) {
        error = FILE_NOT_REGULAR;
        return false;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {  // replaced in between
        close(fd);
        error = FILE_NOT_REGULAR;
        return false;
    }
    file.handle = fd;
    file.regular = true;
    return true;
}

bool FileCreate(LogFile& file, const char* path, int& error) {
    file.handle = -1;
    file.regular = false;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    file.handle = fd;
    file.regular = true;
    return true;
}

bool FileExists(int error) { return error == EEXIST; }

bool FileSync(LogFile& file, int& error) {
    while (fsync(Fd(file)) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
    }
    return true;
}

bool FileRename(const char* from, const char* to, int& error) {
    if (rename(from, to) == 0) return true;
    error = errno;
    return false;
}

bool FileRemove(const char* path, int& error) {
    if (unlink(path) == 0) return true;
    error = errno;
    return false;
}
