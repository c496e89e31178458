// The keyboard: the key prompt, and keys watched while a loop runs. One implementation per OS.
#pragma once

// Waits for one key and returns it, or -1 when standard input has ended. From a terminal:
// one key press, no echo, no Enter, Ctrl+C counts as a key, and the terminal's settings
// are restored on every way out. Otherwise one byte of standard input.
int WaitKey();

// Watching the keyboard while a loop runs: a terminal or console is set so that a key can
// be seen as it is pressed, without echo (Ctrl+C still arrives as a signal) and, on Windows,
// without QuickEdit (a stray click would hold up the output); keys typed before are
// discarded. It is put back by StopKeyWatch, or by the signal guard if the program ends by
// a signal. Watched only when standard input is a console, or a terminal whose foreground
// process group is ours (not under `&`, nohup or a service); one that hangs up, ends or
// fails stops being watched, and the loop goes on.
void StartKeyWatch();
void StopKeyWatch();

// Sleeps until `when` on the steady clock (the time_since_epoch of std::chrono::steady_clock
// in nanoseconds). Returns true at once when a key is pressed (while watched) or a stop is
// requested (signals.h), also one that comes during the wait, false at `when`.
bool WaitUntilOrKey(long long whenNanoseconds);

// WaitUntilOrKey for a watch drawn as a table (platform/screen.h): it also ends, with
// Resized, when the screen changes its size while it waits.
enum class Waited { Due, KeyOrStop, Resized };
Waited WaitUntilKeyOrResize(long long whenNanoseconds);
