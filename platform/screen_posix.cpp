// The screen on a POSIX terminal: TIOCGWINSZ for its size, SIGWINCH for its changes.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/screen.h"
#include "platform/screen_posix.h"
#include "platform/signal_guard_posix.h"

namespace {

int resizePipe[2] = {-1, -1};
struct sigaction savedResizeAction, savedStopAction, savedContinueAction;
bool screenOpen = false;
int screenFd = -1;
char restoreBytes[64];
int restoreCount = 0;
bool resizePending = false;
bool continuePending = false;

// What a handler says to the waits: 'w' the size changed, 'c' the program was continued.
void Note(char what) {
    const int savedErrno = errno;
    const ssize_t written = write(resizePipe[1], &what, 1);
    static_cast<void>(written);  // a full pipe is readable already
    errno = savedErrno;
}

int Descriptor(Stream stream) { return stream == Stream::Err ? STDERR_FILENO : STDOUT_FILENO; }

void OnResize(int) { Note('w'); }

// Ctrl+Z: the terminal goes back to the shell as it was, then the program stops.
void OnStop(int) {
    const int savedErrno = errno;
    const ssize_t written = write(screenFd, restoreBytes, static_cast<size_t>(restoreCount));
    static_cast<void>(written);
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // stops here; goes on at SIGCONT
    errno = savedErrno;
}

void OnContinue(int) {
    struct sigaction again {};
    again.sa_handler = OnStop;
    sigemptyset(&again.sa_mask);
    again.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &again, nullptr);
    Note('c');
}

// Takes what the handlers noted.
void Drain() {
    if (resizePipe[0] < 0) return;
    char bytes[64];
    for (ssize_t n; (n = read(resizePipe[0], bytes, sizeof bytes)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
            resizePending = resizePending || bytes[i] == 'w';
            continuePending = continuePending || bytes[i] == 'c';
        }
    }
}

bool DrawableTerminal(int fd) {
    if (!isatty(fd) || tcgetpgrp(fd) != getpgrp()) return false;
    const char* term = getenv("TERM");
    return term != nullptr && term[0] != '\0' && strcmp(term, "dumb") != 0;
}

}  // namespace

bool OpenScreen(Stream stream, const char* restore, int restoreLength) {
    const int fd = Descriptor(stream);
    if (screenOpen || !DrawableTerminal(fd)) return false;
    if (pipe(resizePipe) != 0) return false;
    for (const int end : resizePipe) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);  // the handler never blocks
    }
    struct sigaction resize {};
    resize.sa_handler = OnResize;
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, &savedResizeAction);
    screenFd = fd;
    restoreCount = restoreLength < static_cast<int>(sizeof restoreBytes) ? restoreLength : static_cast<int>(sizeof restoreBytes);
    memcpy(restoreBytes, restore, static_cast<size_t>(restoreCount));
    // Ctrl+Z gives the terminal back too, unless stopping was set aside by whoever started us.
    sigaction(SIGTSTP, nullptr, &savedStopAction);
    sigaction(SIGCONT, nullptr, &savedContinueAction);
    if (savedStopAction.sa_handler == SIG_DFL) {
        struct sigaction stop {};
        stop.sa_handler = OnStop;
        sigemptyset(&stop.sa_mask);
        stop.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, &stop, nullptr);
        struct sigaction proceed {};
        proceed.sa_handler = OnContinue;
        sigemptyset(&proceed.sa_mask);
        proceed.sa_flags = SA_RESTART;
        sigaction(SIGCONT, &proceed, nullptr);
    }
    GuardScreen(fd, restore, restoreLength);
    screenOpen = true;
    return true;
}

void CloseScreen() {
    if (!screenOpen) return;
    GuardScreen(-1, nullptr, 0);
    sigaction(SIGWINCH, &savedResizeAction, nullptr);
    sigaction(SIGTSTP, &savedStopAction, nullptr);
    sigaction(SIGCONT, &savedContinueAction, nullptr);
    for (int& end : resizePipe) {
        close(end);
        end = -1;
    }
    screenOpen = false;
}

bool ScreenSize(Stream stream, int& columns, int& rows) {
    winsize size{};
    if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

bool TakeScreenResize() {
    Drain();
    const bool resized = resizePending || continuePending;  // a continued screen is drawn anew too
    resizePending = false;
    return resized;
}

bool TakeScreenContinued() {
    Drain();
    const bool continued = continuePending;
    continuePending = false;
    return continued;
}

int ScreenResizeDescriptor() { return resizePipe[0]; }
