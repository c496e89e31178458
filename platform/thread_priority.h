// A thread that must never stand in the way of the program's own work (the server of --serve
// beside a watch) asks to be scheduled after it, whatever the process's own priority.
#pragma once

// Puts the calling thread below every ordinary thread of the process: on Linux the idle
// scheduling class (SCHED_IDLE: run only when no ordinary thread wants the processor, however
// the process was niced; any user may ask it); on Windows two steps below the process's
// class, without the system's dynamic boosts. False when the system refused.
bool LowerThisThreadPriority();

// Names the calling thread as the system's tools show it (top -H, a debugger), at most 15
// characters; nothing happens where the system has no such name.
void NameThisThread(const char* name);
