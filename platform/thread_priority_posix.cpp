#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>

bool LowerThisThreadPriority() {
#ifdef SCHED_IDLE
    // An absolute nice value would not do: under `nice -n 19` a thread set to 10 would come
    // before the watch. The idle class is below every nice value.
    sched_param none{};
    none.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
#else
    return false;
#endif
}

void NameThisThread(const char* name) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);  // a name too long is refused, and the thread keeps its own
#else
    (void)name;
#endif
}
