// Starting a program as a user would and collecting what it writes: the one way the tests
// and the benchmarks run the program, the simulator and helpers.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProcessSetup {
    std::vector<std::string> args;         // args[0]: the program's path
    std::vector<std::string> environment;  // "NAME=value", set on top of this process's own
    std::vector<std::string> unset;        // names removed from the environment
    int stdinFd = -1;                      // -1: /dev/null
    int stdoutFd = -1;                     // -1: /dev/null
    int stderrFd = -1;                     // -1: this process's own
    std::vector<int> ignoredSignals;       // set to SIG_IGN, as nohup does
    long long fileSizeLimit = -1;          // bytes a file may grow to (ulimit -f); -1: as this process's
    // A terminal to be the program's controlling terminal, with the program a session leader
    // in its foreground, as a login shell is; -1: none.
    int controllingTerminal = -1;
};

// Starts the program in a process group of its own (so a hung run can be ended whole; with
// a controlling terminal, a session of its own, whose group the child makes as it starts).
// Returns its pid, or -1 when it cannot be started.
pid_t StartProcess(const ProcessSetup& setup);

// Ends the process group that StartProcess made: the program and everything it started.
void KillProcessGroup(pid_t pid);

struct ProcessEnd {
    int status = -1;         // as waitpid reports it
    int exitCode = -1;       // the exit status, or 128 + the signal that ended it
    double cpuSeconds = 0;   // user and system time of the process and what it waited for
};

// Waits for the process to end, at most limitSeconds; on time-out kills its group and
// returns false (end then holds how it ended after the kill).
bool WaitProcess(pid_t pid, double limitSeconds, ProcessEnd& end);

struct ProcessRun {
    std::string out;          // standard output
    std::string err;          // standard error
    int exitCode = -1;        // the exit status, or 128 + the signal that ended it
    double seconds = 0;       // wall time
    double cpuSeconds = 0;
    bool hung = false;        // ended by the limit
};

// Runs the program to its end with standard output (unless setup names a descriptor for it)
// and standard error collected. When closeOutputEarly is set, the reader of standard output
// goes away at once.
ProcessRun RunProcess(ProcessSetup setup, double limitSeconds, bool closeOutputEarly = false);
