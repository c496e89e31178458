#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <termios.h>
#include <time.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/signal_guard_posix.h"
#include "platform/signals.h"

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

void PauseMs(int milliseconds) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

namespace {

int ReadOneByte() {
    for (;;) {
        unsigned char key = 0;
        const ssize_t n = read(STDIN_FILENO, &key, 1);
        if (n == 1) return key;
        if (n < 0 && errno == EINTR) continue;
        return -1;  // end of input or an error: stop waiting
    }
}

}  // namespace

int WaitKey() {
    termios saved{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return ReadOneByte();

    GuardTerminal(STDIN_FILENO, &saved);
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);  // Ctrl+C arrives as a byte
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    const int key = ReadOneByte();

    // A key can arrive as several bytes (a Cyrillic letter in UTF-8, an arrow key's escape
    // sequence): the rest is discarded with the settings, not left for the shell.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    GuardTerminal(-1, nullptr);
    return key;
}

LocalTime LocalTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    LocalTime t{};
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    t.utcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return t;
}

namespace {

bool keyWatched = false;
termios keyWatchSaved;

}  // namespace

void StartKeyWatch() {
    if (keyWatched || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &keyWatchSaved) != 0) return;
    GuardTerminal(STDIN_FILENO, &keyWatchSaved);
    termios watching = keyWatchSaved;
    watching.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // keys as they come; Ctrl+C stays a signal
    watching.c_cc[VMIN] = 0;
    watching.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &watching);
    keyWatched = true;
}

void StopKeyWatch() {
    if (!keyWatched) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &keyWatchSaved);  // the key pressed goes with it
    GuardTerminal(-1, nullptr);
    keyWatched = false;
}

bool WaitUntilOrKey(long long whenNanoseconds) {
    for (;;) {
        if (StopRequested()) return true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = whenNanoseconds - (static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        if (left < 0) left = 0;  // due already: one look at the keyboard all the same
        const timespec timeout{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        pollfd key{STDIN_FILENO, POLLIN, 0};
        const int n = ppoll(&key, keyWatched ? 1 : 0, &timeout, nullptr);
        if (n > 0 && keyWatched) {
            unsigned char bytes[16];
            if (read(STDIN_FILENO, bytes, sizeof bytes) > 0) return true;
        }
        if (left == 0) return false;
        // A signal (its flag is read above), or woken early: look again.
    }
}
