// The POSIX side of the signal rule in signals.h: what an ending signal must undo before
// the program dies, and how a wait learns of a deferred one. Each Guard call replaces the
// earlier one of its kind; -1 / nullptr clears it.
#pragma once

#include <termios.h>

// A serial device whose exclusive mode (TIOCEXCL) must be cleared.
void GuardExclusiveDevice(int fd);

// A terminal whose settings must be put back (with its pending input discarded), unless
// another process group has it in the foreground by then (the shell owns its settings).
void GuardTerminal(int fd, const termios* saved);

// A terminal drawn on as a screen (platform/screen.h): the bytes that put it back (at most
// 64) are written to fd before the program ends.
void GuardScreen(int fd, const char* restore, int count);

// After DeferEndingSignals(): a descriptor that becomes readable once a stop is requested,
// for a wait to poll beside its own, so a signal that comes between a look at the flag and
// the wait still wakes it. -1 before.
int StopRequestedDescriptor();
