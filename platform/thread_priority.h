// A thread that must never stand in the way of the program's own work (the server of --serve
// beside a watch) asks to be scheduled after it.
#pragma once

// Lowers the calling thread's scheduling priority; nothing happens where the system refuses.
void LowerThisThreadPriority();
