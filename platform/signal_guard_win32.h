// The Windows side of the signal rule in signals.h: what Ctrl+Break or closing the console
// must undo before the program ends, and how a wait learns of a deferred Ctrl+C.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// A console input handle whose mode must be put back; nullptr clears it.
void GuardConsoleInput(HANDLE input, DWORD savedMode);

// A console output handle drawn on as a screen (platform/screen.h): the bytes that put it
// back (at most 64) are written to it, and its mode is put back; nullptr clears it.
void GuardConsoleOutput(HANDLE output, DWORD savedMode, const char* restore, int count);

// After DeferEndingSignals(): an event set when a stop is requested, for a wait to wait on
// beside its own handles (whether or not standard input is a console). nullptr before.
HANDLE StopRequestedEvent();
