// The POSIX side of platform/screen.h: how a wait learns of a change of the screen's size.
#pragma once

// A descriptor that becomes readable when the screen's size changes while it is open (the
// SIGWINCH self-pipe; TakeScreenResize empties it); -1 when no screen is open.
int ScreenResizeDescriptor();
