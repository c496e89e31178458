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

void NameThisThread(const char* name) {
    // Windows 10 1607 on: looked up, not linked, so the program starts on an earlier one too.
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const Describe describe =
        kernel != nullptr ? reinterpret_cast<Describe>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                          : nullptr;
    if (describe == nullptr) return;
    wchar_t wide[16];
    int i = 0;
    for (; i < 15 && name[i] != '\0'; ++i) wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    wide[i] = L'\0';
    describe(GetCurrentThread(), wide);
}
