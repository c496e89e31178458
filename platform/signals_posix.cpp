#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signal_guard_posix.h"
#include "platform/signals.h"

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t guardedDevice = -1;
volatile sig_atomic_t guardedTerminal = -1;
termios savedTerminal;  // valid while guardedTerminal >= 0
volatile sig_atomic_t guardedScreen = -1;
char screenRestore[64];  // valid while guardedScreen >= 0
volatile sig_atomic_t screenRestoreLength = 0;
volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t deferredSignal = 0;  // the signal that raised the flag
sigset_t maskBeforeDeferring;              // SIGTTOU as it was
// The self-pipe: the handler writes a byte when it raises the flag; waits poll the read end.
int stopPipe[2] = {-1, -1};

// Undoes what would outlive the program, then ends it by the signal.
void EndBySignal(int signalNumber) {
    const int device = guardedDevice;
    if (device >= 0) ioctl(device, TIOCNXCL);
    const int terminal = guardedTerminal;
    if (terminal >= 0) {
        // A job moved to the background leaves the terminal to the shell, which has set it.
        const pid_t foreground = tcgetpgrp(terminal);
        // Not TCSAFLUSH, which waits for the output to drain: a terminal paused by Ctrl+S
        // would hold the ending forever. The keys typed are discarded all the same.
        if (foreground < 0 || foreground == getpgrp()) {
            tcflush(terminal, TCIFLUSH);
            tcsetattr(terminal, TCSANOW, &savedTerminal);
        }
    }
    const int screen = guardedScreen;
    if (screen >= 0) {
        const ssize_t written = write(screen, screenRestore, static_cast<size_t>(screenRestoreLength));
        static_cast<void>(written);  // a terminal gone takes nothing, and needs nothing put back
    }
    // Inside its handler the signal is blocked: it ends the program once the handler returns.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void OnEndingSignal(int signalNumber) {
    if (deferring && !stopRequested) {
        deferredSignal = signalNumber;
        stopRequested = 1;
        const int savedErrno = errno;
        const ssize_t written = write(stopPipe[1], "", 1);
        static_cast<void>(written);  // a full pipe is already readable
        errno = savedErrno;
        return;
    }
    EndBySignal(signalNumber);
}

void InstallOnce() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signalNumber : kEndingSignals) {
        struct sigaction current {};
        sigaction(signalNumber, nullptr, &current);
        // Ignored (nohup, a service manager) or handled by whoever embeds us: left alone.
        if (current.sa_handler != SIG_DFL) continue;
        struct sigaction guard {};
        guard.sa_handler = OnEndingSignal;
        sigemptyset(&guard.sa_mask);
        for (const int other : kEndingSignals) sigaddset(&guard.sa_mask, other);
        sigaction(signalNumber, &guard, nullptr);
    }
}

}  // namespace

void GuardExclusiveDevice(int fd) {
    InstallOnce();
    guardedDevice = fd;
}

void GuardTerminal(int fd, const termios* saved) {
    InstallOnce();
    guardedTerminal = -1;
    if (saved == nullptr) return;
    savedTerminal = *saved;
    guardedTerminal = fd;
}

void GuardScreen(int fd, const char* restore, int count) {
    InstallOnce();
    guardedScreen = -1;
    if (fd < 0 || count <= 0) return;
    if (count > static_cast<int>(sizeof screenRestore)) count = static_cast<int>(sizeof screenRestore);
    for (int i = 0; i < count; ++i) screenRestore[i] = restore[i];
    screenRestoreLength = count;
    guardedScreen = fd;
}

void DeferEndingSignals() {
    InstallOnce();
    if (stopPipe[0] < 0 && pipe(stopPipe) == 0) {
        for (const int fd : stopPipe) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);  // the handler never blocks
        }
    }
    // Blocked, not ignored: the disposition the caller chose stays as it is. The terminal
    // then lets a background job set it and, with `stty tostop`, write to it.
    sigset_t jobControl;
    sigemptyset(&jobControl);
    sigaddset(&jobControl, SIGTTOU);
    if (!deferring) pthread_sigmask(SIG_BLOCK, &jobControl, &maskBeforeDeferring);
    deferring = 1;
}

void StopDeferringSignals() {
    if (!deferring) return;
    deferring = 0;
    pthread_sigmask(SIG_SETMASK, &maskBeforeDeferring, nullptr);
    // A signal after this line ends the program in its handler; one before it raised the flag.
    if (stopRequested) EndBySignal(deferredSignal);
}

bool StopRequested() { return stopRequested != 0; }

int StopRequestedDescriptor() { return stopPipe[0]; }
