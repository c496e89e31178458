// The screen on a POSIX terminal: TIOCGWINSZ for its size, SIGWINCH for its changes.
#include <fcntl.h>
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
struct sigaction savedResizeAction;
bool screenOpen = false;

int Descriptor(Stream stream) { return stream == Stream::Err ? STDERR_FILENO : STDOUT_FILENO; }

void OnResize(int) {
    const int savedErrno = errno;
    const ssize_t written = write(resizePipe[1], "", 1);
    static_cast<void>(written);  // a full pipe is readable already
    errno = savedErrno;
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
    GuardScreen(fd, restore, restoreLength);
    screenOpen = true;
    return true;
}

void CloseScreen() {
    if (!screenOpen) return;
    GuardScreen(-1, nullptr, 0);
    sigaction(SIGWINCH, &savedResizeAction, nullptr);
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
    if (resizePipe[0] < 0) return false;
    char bytes[64];
    bool resized = false;
    while (read(resizePipe[0], bytes, sizeof bytes) > 0) resized = true;
    return resized;
}

int ScreenResizeDescriptor() { return resizePipe[0]; }
