#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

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

OutputMode DetectMode() {
    // A reader that goes away must not end the program: writes then fail with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    return isatty(STDOUT_FILENO) && LocaleIsUtf8() ? OutputMode::Utf8 : OutputMode::Raw;
}

}  // namespace

OutputMode StdoutMode() {
    static const OutputMode mode = DetectMode();
    return mode;
}

int WriteOut(const char* bytes, int count) {
    StdoutMode();  // makes sure SIGPIPE is ignored before the first write
    int written = 0;
    while (written < count) {
        const ssize_t n = write(STDOUT_FILENO, bytes + written, static_cast<size_t>(count - written));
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

int WriteOutUtf16(const char16_t* /*units*/, int /*count*/) {
    return 0;  // never chosen on POSIX
}
