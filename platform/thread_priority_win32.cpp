#include "platform/thread_priority.h"

#include <windows.h>

bool LowerThisThreadPriority() {
    // Relative to the process's class, so below the watch's thread in any class. Two steps,
    // and no boost: a thread woken by the network is lifted for a while, which from one step
    // below would put it above the watch.
    const HANDLE self = GetCurrentThread();
    const bool lowered = SetThreadPriority(self, THREAD_PRIORITY_LOWEST) != 0;
    SetThreadPriorityBoost(self, TRUE);  // a refusal leaves the boost, the lower priority stays
    return lowered;
}
