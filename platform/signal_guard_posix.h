// The POSIX side of the signal rule in signals.h: what an ending signal must undo before
// the program dies. Each call replaces the earlier one of its kind; -1 / nullptr clears it.
#pragma once

#include <termios.h>

// A serial device whose exclusive mode (TIOCEXCL) must be cleared.
void GuardExclusiveDevice(int fd);

// A terminal whose settings must be put back (with its pending input discarded).
void GuardTerminal(int fd, const termios* saved);
