#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Linux schedules each thread by a nice value of its own: the thread's id names it.
void LowerThisThreadPriority() {
#ifdef SYS_gettid
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}
