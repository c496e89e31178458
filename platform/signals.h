// What an ending signal does: Ctrl+C, SIGTERM, SIGHUP and SIGQUIT on POSIX; Ctrl+C,
// Ctrl+Break and closing the console window on Windows. One rule for all of them:
// - a signal the caller set to be ignored stays ignored;
// - the program ends by the signal, after undoing what it set up that would outlive it
//   (a serial device's exclusive mode, the terminal's or the console's input mode);
// - after DeferEndingSignals(), the first such signal only raises a flag that the running
//   loop reads with StopRequested(), so it can end in order; a second one ends the program
//   as above.
// DeferEndingSignals() is for runs nobody may be watching (a watch started with `&`, under
// nohup, by a service): on POSIX job control's SIGTTOU no longer stops the program either,
// so a run in the background writes its rows and puts the terminal back.
#pragma once

void DeferEndingSignals();
bool StopRequested();

// Ends what DeferEndingSignals() began, for a mode that defers them only in its first part (the
// scan of --address all, before the readings): an ending signal ends the program again as it
// comes, and one that raised the flag meanwhile ends it now, as it would have then.
void StopDeferringSignals();
