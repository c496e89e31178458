// The key prompt and the key watch on a POSIX terminal.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <termios.h>
#include <time.h>

#include <cerrno>

#include "platform/keyboard.h"
#include "platform/screen_posix.h"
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

// Job control: only the terminal's foreground process group may read it or set it. False
// for a terminal that is not ours (no job control) and for anything else.
bool InForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// The keys end: the terminal put back, unless another process group has it now (the job
// was put in the background, and the shell has set the terminal for itself).
void EndKeyWatch() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground < 0 || foreground == getpgrp()) tcsetattr(STDIN_FILENO, TCSAFLUSH, &keyWatchSaved);
    GuardTerminal(-1, nullptr);
    keyWatched = false;
}

// True at a key press. A terminal that hung up, failed or ended, or went to another process
// group, is no longer watched: the wait goes on without it instead of waking again and again.
bool TakeKey(short revents) {
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) == 0 && InForeground()) {
        unsigned char bytes[16];
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n > 0) return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    }
    EndKeyWatch();
    return false;
}

}  // namespace

void StartKeyWatch() {
    // Started with `&`, by nohup or a service, stdin is no terminal of ours to take: the keys
    // belong to the shell (setting the terminal from the background would stop the program).
    if (keyWatched || !InForeground() || tcgetattr(STDIN_FILENO, &keyWatchSaved) != 0) return;
    GuardTerminal(STDIN_FILENO, &keyWatchSaved);
    termios watching = keyWatchSaved;
    watching.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // keys as they come; Ctrl+C stays a signal
    watching.c_cc[VMIN] = 0;
    watching.c_cc[VTIME] = 0;
    // Keys typed before (during the search) are discarded: only a key pressed now ends the watch.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &watching);
    keyWatched = true;
}

void StopKeyWatch() {
    if (keyWatched) EndKeyWatch();  // the key pressed goes with the pending input
}

namespace {

// The wait of both: the stop request's descriptor, the keyboard's and the screen's size's
// (resizeDescriptor, or -1) polled together.
Waited Wait(long long whenNanoseconds, int resizeDescriptor) {
    // The stop request's descriptor is polled too: a signal after the look at the flag
    // still ends the wait at once. Before DeferEndingSignals it is -1, which poll skips.
    pollfd watched[3] = {{StopRequestedDescriptor(), POLLIN, 0}, {resizeDescriptor, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (StopRequested()) return Waited::KeyOrStop;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = whenNanoseconds - (static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        if (left < 0) left = 0;  // due already: one look at the keyboard all the same
        const timespec timeout{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        const int n = ppoll(watched, keyWatched ? 3 : 2, &timeout, nullptr);
        if (n > 0 && keyWatched && watched[2].revents != 0 && TakeKey(watched[2].revents)) return Waited::KeyOrStop;
        if (n > 0 && watched[1].revents != 0) return Waited::Resized;
        if (left == 0) return Waited::Due;
        // A stop (its flag is read above), a signal, or woken early: look again.
    }
}

}  // namespace

bool WaitUntilOrKey(long long whenNanoseconds) { return Wait(whenNanoseconds, -1) == Waited::KeyOrStop; }

Waited WaitUntilKeyOrResize(long long whenNanoseconds) { return Wait(whenNanoseconds, ScreenResizeDescriptor()); }
