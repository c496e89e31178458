// The key prompt and the key watch on a POSIX terminal.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <termios.h>
#include <time.h>

#include <cerrno>

#include "platform/keyboard.h"
#include "platform/signal_guard_posix.h"
#include "platform/signals.h"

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
