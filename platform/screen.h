// The terminal as a screen a table is drawn on: whether the stream is one that takes escape
// sequences, its size, its changes of size, and the bytes that put it back as it was, which
// an ending signal writes too (signals.h). One implementation per OS.
#pragma once

#include "platform/terminal.h"

// Opens the stream as a screen, or returns false and leaves everything as it was. POSIX: a
// terminal whose foreground process group is ours (not a job in the background, which must
// not take over the user's shell), and whose TERM is set and not "dumb"; a change of its size
// (SIGWINCH) is noted from now on. Windows: a console whose virtual-terminal processing
// (ENABLE_VIRTUAL_TERMINAL_PROCESSING) can be set, which it is now. Until CloseScreen, an
// ending signal that ends the program writes `restore` (at most 64 bytes) to the stream first.
bool OpenScreen(Stream stream, const char* restore, int restoreLength);

// Puts back what OpenScreen set (the console's mode, the SIGWINCH handler); the caller
// writes its own restore sequence first.
void CloseScreen();

// The screen's size in character cells; false when it cannot be told.
bool ScreenSize(Stream stream, int& columns, int& rows);

// True once after each change of the screen's size.
bool TakeScreenResize();

// True once after the program was stopped (Ctrl+Z) and continued: the screen was given back
// when it stopped (the restore bytes written, as at an ending signal) and must be taken again.
// POSIX only; always false on Windows.
bool TakeScreenContinued();
