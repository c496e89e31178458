#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "platform/signal_guard_posix.h"
#include "platform/signals.h"

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t guardedDevice = -1;
volatile sig_atomic_t guardedTerminal = -1;
termios savedTerminal;  // valid while guardedTerminal >= 0
volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t stopRequested = 0;

void OnEndingSignal(int signalNumber) {
    if (deferring && !stopRequested) {
        stopRequested = 1;
        return;
    }
    const int device = guardedDevice;
    if (device >= 0) ioctl(device, TIOCNXCL);
    const int terminal = guardedTerminal;
    if (terminal >= 0) tcsetattr(terminal, TCSAFLUSH, &savedTerminal);
    // The signal is blocked inside its handler: it ends the program once the handler returns.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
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

void DeferEndingSignals() {
    InstallOnce();
    deferring = 1;
}

bool StopRequested() { return stopRequested != 0; }
