// Standard output and standard error on POSIX: raw bytes to pipes and files, UTF-8 to a
// terminal whose locale is UTF-8.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace {

// The locale that decides the terminal's character set: the first of LC_ALL, LC_CTYPE
// and LANG that is set.
bool LocaleIsUtf8() {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* name : names) {
        const char* value = getenv(name);
        if (value == nullptr || value[0] == '\0') continue;
        const char* dot = strchr(value, '.');
        if (dot == nullptr) return false;
        return strncasecmp(dot + 1, "UTF-8", 5) == 0 || strncasecmp(dot + 1, "UTF8", 4) == 0;
    }
    return false;
}

int Descriptor(Stream stream) { return stream == Stream::Err ? STDERR_FILENO : STDOUT_FILENO; }

OutputMode DetectMode(Stream stream) {
    // A reader that goes away must not end the program: writes then fail with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    return isatty(Descriptor(stream)) && LocaleIsUtf8() ? OutputMode::Utf8 : OutputMode::Raw;
}

}  // namespace

OutputMode StreamMode(Stream stream) {
    static const OutputMode out = DetectMode(Stream::Out);
    if (stream == Stream::Out) return out;
    static const OutputMode err = DetectMode(Stream::Err);
    return err;
}

int WriteStream(Stream stream, const char* bytes, int count) {
    StreamMode(stream);  // makes sure SIGPIPE is ignored before the first write
    const int fd = Descriptor(stream);
    int written = 0;
    while (written < count) {
        const ssize_t n = write(fd, bytes + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // closed pipe, full disk: the program goes on
        }
    }
    return written;
}

int WriteStreamUtf16(Stream /*stream*/, const char16_t* /*units*/, int /*count*/) {
    return 0;  // never chosen on POSIX
}

void SetConsoleTitleText(const char16_t* /*title*/, int /*count*/) {
    // No console window here: a terminal's title is set with an escape sequence in its output.
}
