#include "platform/signal_guard_win32.h"
#include "platform/signals.h"

namespace {

// The handler runs on a thread of its own.
volatile LONG deferring = 0;
volatile LONG stopRequested = 0;
HANDLE volatile guardedInput = nullptr;
volatile DWORD savedInputMode = 0;
HANDLE volatile stopEvent = nullptr;  // manual-reset: set once, with the flag
HANDLE volatile guardedOutput = nullptr;
volatile DWORD savedOutputMode = 0;
char outputRestore[64];
volatile int outputRestoreLength = 0;

// Puts back what the program set on the console.
void RestoreConsole() {
    HANDLE input = guardedInput;
    if (input != nullptr) SetConsoleMode(input, savedInputMode);
    HANDLE output = guardedOutput;
    if (output != nullptr) {
        DWORD written = 0;
        WriteFile(output, outputRestore, static_cast<DWORD>(outputRestoreLength), &written, nullptr);
        SetConsoleMode(output, savedOutputMode);
    }
}

BOOL WINAPI OnControl(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    if (interrupt && deferring && InterlockedExchange(&stopRequested, 1) == 0) {
        SetEvent(stopEvent);
        return TRUE;
    }
    RestoreConsole();
    return FALSE;  // the next handler, in the end the system's, ends the process
}

// A process started with Ctrl+C ignored never sees it here: the system keeps it ignored.
void InstallOnce() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace

void GuardConsoleInput(HANDLE input, DWORD savedMode) {
    InstallOnce();
    savedInputMode = savedMode;
    guardedInput = input;
}

void GuardConsoleOutput(HANDLE output, DWORD savedMode, const char* restore, int count) {
    InstallOnce();
    guardedOutput = nullptr;
    if (output == nullptr || count <= 0) return;
    if (count > static_cast<int>(sizeof outputRestore)) count = static_cast<int>(sizeof outputRestore);
    for (int i = 0; i < count; ++i) outputRestore[i] = restore[i];
    outputRestoreLength = count;
    savedOutputMode = savedMode;
    guardedOutput = output;
}

void DeferEndingSignals() {
    InstallOnce();
    if (stopEvent == nullptr) stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InterlockedExchange(&deferring, 1);
}

bool StopRequested() { return stopRequested != 0; }

void StopDeferringSignals() {
    if (InterlockedExchange(&deferring, 0) == 0) return;
    // A Ctrl+C after this line ends the process in its handler; one before it raised the flag,
    // and ends it now as the system's handler would have.
    if (stopRequested == 0) return;
    RestoreConsole();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

HANDLE StopRequestedEvent() { return stopEvent; }
