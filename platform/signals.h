// What an ending signal does: Ctrl+C, SIGTERM, SIGHUP and SIGQUIT on POSIX; Ctrl+C,
// Ctrl+Break and closing the console window on Windows. One rule for all of them:
// - a signal the caller set to be ignored stays ignored;
// - the program ends by the signal, after undoing what it set up that would outlive it
//   (a serial device's exclusive mode, the terminal's or the console's input mode);
// - after DeferEndingSignals(), the first such signal only raises a flag that the running
//   loop reads with StopRequested(), so it can end in order; a second one ends the program
//   as above.
#pragma once

void DeferEndingSignals();
bool StopRequested();
