// trivelon-sim: one or more simulated instruments on a pseudo-terminal (or on a real
// serial device, or behind a TCP port as a serial device server), for running and testing
// trivelon without hardware.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "sim/line.h"
#include "sim/options.h"
#include "sim/replay.h"
#include "sim/run.h"
#include "sim/serve.h"

int main(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv);
    logTimes = o.logTimes;
    if (o.log != nullptr) {
        logFile = std::strcmp(o.log, "-") == 0 ? stderr : std::fopen(o.log, "w");
        if (logFile == nullptr) Fail(std::string("cannot write ") + o.log);
    }

    // A seed from the clock is logged, so that a run worth repeating can be.
    timespec wallClock{};
    clock_gettime(CLOCK_REALTIME, &wallClock);
    const unsigned long seed =
        o.netSeedGiven ? o.netSeed : static_cast<unsigned long>(wallClock.tv_sec ^ wallClock.tv_nsec) & 0xFFFFFFFFUL;
    Network network{o.net, std::mt19937_64(seed)};
    if (o.netOption != nullptr && logFile != nullptr) std::fprintf(logFile, "network seed %lu\n", seed), std::fflush(logFile);

    ReplayTable replay;
    if (o.replay != nullptr) LoadReport(o.replay, replay);

    CatchSignals();

    Line line = o.tcp != nullptr ? OpenTcp(o.tcp) : o.device != nullptr ? OpenDevice(o.device) : OpenPseudoTerminal(o.link);

    pid_t child = -1;
    if (o.command != nullptr) {
        child = fork();
        if (child < 0) Fail("fork");
        if (child == 0) {
            setenv("TRIVELON_COM1", line.link.empty() ? line.path.c_str() : line.link.c_str(), 1);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) signal(s, SIG_DFL);
            execvp(o.command[0], o.command);
            std::fprintf(stderr, "trivelon-sim: cannot run %s: %s\n", o.command[0], std::strerror(errno));
            _exit(127);
        }
    } else {
        std::printf("%s\n", line.path.c_str());
        std::fflush(stdout);
    }

    commandRuns = child > 0;
    int childStatus = 0;
    Serve(line, o, o.replay != nullptr ? &replay : nullptr, o.netOption != nullptr ? &network : nullptr, child,
          childStatus);
    if (child > 0 && waitpid(child, &childStatus, 0) < 0 && errno != ECHILD) {
    }
    line.Close();
    if (child > 0) {
        if (WIFEXITED(childStatus)) return WEXITSTATUS(childStatus);
        return 128 + (WIFSIGNALED(childStatus) ? WTERMSIG(childStatus) : 0);
    }
    return 0;
}
