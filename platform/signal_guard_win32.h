// The Windows side of the signal rule in signals.h: what Ctrl+Break or closing the console
// must undo before the program ends, and how a wait learns of a deferred Ctrl+C.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// A console input handle whose mode must be put back; nullptr clears it.
void GuardConsoleInput(HANDLE input, DWORD savedMode);

// After DeferEndingSignals(): an event set when a stop is requested, for a wait to wait on
// beside its own handles (whether or not standard input is a console). nullptr before.
HANDLE StopRequestedEvent();
