/*
 * Starts a program the way the tests and benchmarks run it and collects its results. StartProcess
 * forks and then execs in a new process group, or a new session when a controlling terminal is
 * given. It builds every argv and envp buffer before the fork. WaitProcess and RunProcess both
 * reap the child with WNOHANG polling, turn its wait status and rusage into results through Fill,
 * and on time-out kill the whole group through KillProcessGroup before reaping it. RunProcess
 * additionally drains stdout and stderr pipes with poll while it waits.
 */
#include "tests/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The environment is this process's entries, minus any name listed in unset or set again in
// setup.environment, followed by setup.environment. For example, parent {PATH=/bin, LANG=C} with
// unset {PATH} and environment {LANG=ru} gives {LANG=ru}.
std::vector<std::string> ChildEnvironment(const ProcessSetup& setup) {
    std::vector<std::string> env;
    auto overridden = [&setup](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        for (const std::string& u : setup.unset)
            if (u == name) return true;
        for (const std::string& e : setup.environment)
            if (e.substr(0, e.find('=')) == name) return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!overridden(*e)) env.emplace_back(*e);
    env.insert(env.end(), setup.environment.begin(), setup.environment.end());
    return env;
}

// The result points into the strings' buffers and ends with nullptr, as execve needs, so strings
// must outlive it unchanged. This is why StartProcess passes copies rather than the const setup.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

void Fill(ProcessEnd& end, int status, const rusage& usage) {
    end.status = status;
    // A signal death becomes 128 + signal, so SIGKILL (9) gives 137.
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // A user time of 1 s 200000 µs plus a system time of 0 s 500000 µs gives 1 + 700000/1e6 = 1.7
    // s.
    end.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

pid_t StartProcess(const ProcessSetup& setup) {
    // Everything the child needs is made here: between fork and exec it may only call
    // functions that are safe in a copy of a multi-threaded process.
    std::vector<std::string> args = setup.args;
    std::vector<std::string> env = ChildEnvironment(setup);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    const bool session = setup.controllingTerminal >= 0;
    const pid_t pid = fork();
    if (pid != 0) {
        // Also here, so the group exists when fork returns; not for a session, which setsid
        // makes, and which a group leader may not start.
        if (pid > 0 && !session) setpgid(pid, pid);
        return pid;
    }
    if (session) {
        setsid();
        // TIOCSCTTY needs a session leader with no controlling terminal, which setsid has just
        // made.
        ioctl(setup.controllingTerminal, TIOCSCTTY, 0);
    } else {
        setpgid(0, 0);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(setup.stdinFd >= 0 ? setup.stdinFd : null, STDIN_FILENO);
    dup2(setup.stdoutFd >= 0 ? setup.stdoutFd : null, STDOUT_FILENO);
    if (setup.stderrFd >= 0) dup2(setup.stderrFd, STDERR_FILENO);
    // exec keeps signals that this process ignores ignored, so each is reset first; only
    // ignoredSignals end up ignored in the program.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) signal(s, SIG_DFL);
    for (const int s : setup.ignoredSignals) signal(s, SIG_IGN);
    if (setup.fileSizeLimit >= 0) {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(setup.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    sigset_t none;
    sigemptyset(&none);
    // The blocked-signal mask survives both fork and exec, so it is cleared here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors the tests hold (pipes, pseudo-terminals) must not leak into the child.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails; 127 is the shell's code for a command that could not run.
    // _exit skips the parent's atexit handlers and its copied stdio buffers.
    _exit(127);
}

void KillProcessGroup(pid_t pid) {
    // The guard keeps a failed start (-1) from becoming kill(1) and keeps 0 from hitting this
    // process's own group.
    if (pid > 0) kill(-pid, SIGKILL);
}

bool WaitProcess(pid_t pid, double limitSeconds, ProcessEnd& end) {
    const auto start = Clock::now();
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            Fill(end, status, usage);
            return true;
        }
        // wait4 fails for a pid that is not this process's child or is already reaped; end is then
        // left untouched.
        if (done < 0) return false;
        if (SecondsSince(start) > limitSeconds) break;
        usleep(5 * 1000);
    }
    KillProcessGroup(pid);
    // A blocking reap after SIGKILL, so no zombie is left and end records the kill.
    wait4(pid, &status, 0, &usage);
    Fill(end, status, usage);
    return false;
}

ProcessRun RunProcess(ProcessSetup setup, double limitSeconds, bool closeOutputEarly) {
    ProcessRun run;
    int out[2], err[2];
    // Write ends get no close-on-exec in the child, because dup2 clears the flag on the copy.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        run.hung = true;
        return run;
    }
    const bool collectOut = setup.stdoutFd < 0;  // otherwise it goes where the caller said
    if (collectOut) setup.stdoutFd = out[1];
    setup.stderrFd = err[1];
    const auto start = Clock::now();
    const pid_t pid = StartProcess(setup);
    // The parent must drop its write ends, or read would never see end-of-file.
    close(out[1]);
    close(err[1]);
    // With the read end closed, the program's writes to standard output fail with EPIPE or
    // SIGPIPE.
    if (closeOutputEarly || !collectOut) {
        close(out[0]);
        out[0] = -1;
    }
    // Read both until the program has ended and they are closed; what the program started
    // and left behind may keep them open, so they get two seconds more at the most.
    std::string* into[2] = {&run.out, &run.err};
    int fds[2] = {out[0], err[0]};
    char buffer[4096];
    ProcessEnd end;
    // A failed start counts as ended at once, and exitCode stays -1.
    bool ended = pid <= 0;
    Clock::time_point endedAt = start;
    for (;;) {
        if (!ended) {
            int status = 0;
            rusage usage{};
            if (wait4(pid, &status, WNOHANG, &usage) == pid) {
                Fill(end, status, usage);
                ended = true;
                endedAt = Clock::now();
            }
        }
        if (ended && ((fds[0] < 0 && fds[1] < 0) || SecondsSince(endedAt) > 2)) break;
        if (!ended && SecondsSince(start) > limitSeconds) {
            run.hung = true;
            WaitProcess(pid, 0, end);  // kills the group
            ended = true;
            break;
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // The 20 ms timeout keeps the reap and limit checks running while nothing is written; poll
        // skips the entries with fd -1.
        if (poll(p, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || p[i].revents == 0) continue;
            const ssize_t got = read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (const int fd : fds)
        if (fd >= 0) close(fd);
    run.exitCode = end.exitCode;
    run.cpuSeconds = end.cpuSeconds;
    // Wall time includes up to two seconds spent draining after the end.
    run.seconds = SecondsSince(start);
    return run;
}
