// Running the program and the simulator as a user would, and the output the program must
// write, built from its texts and rules.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cp866.h"
#include "tests/pty_instrument.h"

extern char** environ;

namespace e2e {

struct Outcome {
    std::string out;
    int exitCode = -1;
    double seconds = 0;     // wall time
    double cpuSeconds = 0;  // user and system time of the process and everything it waited for
    std::vector<std::string> requests;  // as the simulator logged them: "00 01 04 00 10 00 00 15"
};

struct Launch {
    std::string logPath;           // the simulator's log, to collect the requests from
    bool closeOutputEarly = false;  // the reader of standard output goes away at once
    double limitSeconds = 110;     // then the run is ended as hung
};

// Runs argv with standard input from /dev/null and standard output captured.
inline Outcome Execute(const std::vector<std::string>& args, const Launch& launch = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(0, pipe(out));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    EXPECT_EQ(0, posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ));
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (launch.closeOutputEarly) close(out[0]);

    Outcome run;
    const auto limit = start + std::chrono::milliseconds(static_cast<long long>(launch.limitSeconds * 1000));
    char buffer[4096];
    int status = 0;
    rusage usage{};
    bool reaped = false;
    for (;;) {
        if (launch.closeOutputEarly) {
            if (wait4(pid, &status, WNOHANG, &usage) == pid) {
                reaped = true;
                break;
            }
            usleep(20 * 1000);
        } else {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) > 0) {
                const ssize_t n = read(out[0], buffer, sizeof buffer);
                if (n <= 0) break;
                run.out.append(buffer, static_cast<size_t>(n));
                continue;
            }
        }
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "the run did not end within " << launch.limitSeconds << " s";
            kill(pid, SIGKILL);
            break;
        }
    }
    if (!launch.closeOutputEarly) close(out[0]);
    if (!reaped) wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!launch.logPath.empty()) {
        std::ifstream log(launch.logPath);
        for (std::string line; std::getline(log, line);)
            if (line.rfind("request ", 0) == 0) run.requests.push_back(line.substr(8));
    }
    return run;
}

// The Windows build under test, run through Wine, when TRIVELON_WINE_EXE names it.
inline const char* WindowsExe() {
    const char* exe = std::getenv("TRIVELON_WINE_EXE");
    return exe != nullptr && exe[0] != '\0' ? exe : nullptr;
}

inline std::vector<std::string> ProgramCommand(bool windows) {
    if (windows) return {WINE_RUN_PATH, WindowsExe()};
    return {TRIVELON_PATH};
}

inline Outcome WithSimulator(const std::vector<std::string>& simOptions, bool windows, Launch launch = {}) {
    launch.logPath = testing::TempDir() + "trivelon-sim-" + std::to_string(getpid()) + ".log";
    // The program gets the port through a link that goes away with the port, so a port that
    // vanishes cannot be mistaken for another test's pseudo-terminal that reused its number.
    const std::string link = testing::TempDir() + "trivelon-port-" + std::to_string(getpid());
    std::vector<std::string> args{SIM_PATH, "--log", launch.logPath, "--link", link};
    args.insert(args.end(), simOptions.begin(), simOptions.end());
    args.push_back("--");
    for (const std::string& part : ProgramCommand(windows)) args.push_back(part);
    Outcome run = Execute(args, launch);
    std::remove(launch.logPath.c_str());
    return run;
}

// The program run against the simulator with the given options. The Windows build must
// write exactly what the Linux build writes.
inline Outcome WithSimulator(const std::vector<std::string>& simOptions) {
    if (WindowsExe() == nullptr) return WithSimulator(simOptions, false);
    const Outcome native = WithSimulator(simOptions, false);
    Outcome windows = WithSimulator(simOptions, true);
    EXPECT_EQ(native.out, windows.out) << "the Windows build's output differs from the Linux build's";
    EXPECT_EQ(native.requests, windows.requests) << "the Windows build sent other requests";
    return windows;
}

// ---- the expected stream, from the program's texts and rules --------------------------

inline std::string Hex(const Bytes& frame, const char* separator) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < frame.size(); ++i) {
        if (i > 0) text += separator;
        std::snprintf(two, sizeof two, "%02X", frame[i]);
        text += two;
    }
    return text;
}

inline Bytes Request(int address, int z, int r) {
    return WithChecksum({0x00, static_cast<unsigned char>(address), 0x04, 0x00, 0x10, static_cast<unsigned char>(z),
                         static_cast<unsigned char>(r)});
}

inline Bytes Reply(int address, int operation, int z, int r, const Bytes& data) {
    Bytes frame{0x00, static_cast<unsigned char>(address), static_cast<unsigned char>(data.size() + 4), 0x00,
                static_cast<unsigned char>(operation), static_cast<unsigned char>(z), static_cast<unsigned char>(r)};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithChecksum(frame);
}

inline std::string Frames(const Bytes& request, const Bytes& reply) {
    return "> " + Hex(request, ",") + "\r\n< " + Hex(reply, ",") + "\r\n";
}

inline const std::string kSearch = Cp866("Поиск прибора в последовательном порту ") + "1: \r\n";
inline const std::string kNotFound = Cp866("прибор не обнаружен \r\n");
inline const std::string kPrompt = Cp866("Нажмите любую клавишу для выхода из программы ");
inline const std::string kNameCaption = Cp866("Наименование прибора (Z=0, R=0):\r\n");
inline const std::string kEmfCaption = Cp866("ЭДС первого канала (Z=10h, R=10h):\r\n");
inline const std::string kPxCaption = Cp866("pX/pH первого канала (Z=10h, R=30h):\r\n");
inline const std::string kTemperatureCaption = Cp866("Температура (Z=0A0h, R=20h):\r\n");

inline std::string Found(int address) {
    return Cp866("\r\nОбнаружен прибор номер ") + std::to_string(address) + " \r\n\n";
}
inline std::string TextData(const std::string& text) { return Cp866("Данные (строка ASCII): ") + text + "\n\r\n"; }
inline std::string FloatData(const std::string& value) { return Cp866("Данные (float): ") + value + "\n\r\n"; }
inline std::string ErrorLine(int code, const std::string& utf8Message) {
    return Cp866("Ошибка ") + std::to_string(code) + Cp866(utf8Message) + "\r\n";
}

// The simulator's instrument in these tests: name "pH-150", EMF 25, pX/pH 7.3, temperature 0.05.
inline const std::vector<std::string> kInstrument{"--name", "pH-150", "--emf-bits", "41C80000",
                                           "--px-bits", "40E9999A", "--temperature-bits", "3D4CCCCD"};
inline const Bytes kName{'p', 'H', '-', '1', '5', '0'};
inline const Bytes kEmf{0x00, 0x00, 0xC8, 0x41, 0x00};
inline const Bytes kPx{0x9A, 0x99, 0xE9, 0x40, 0x00};
inline const Bytes kTemperature{0xCD, 0xCC, 0x4C, 0x3D, 0x00};

inline std::vector<std::string> Options(std::vector<std::string> extra) {
    std::vector<std::string> all = kInstrument;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// Everything after the search for an instrument at `address` that answers every row.
inline std::string Rows(int address) {
    return kNameCaption + Frames(Request(address, 0, 0), Reply(address, 0x10, 0, 0, kName)) + TextData("pH-150") +
           kEmfCaption + Frames(Request(address, 0x10, 0x10), Reply(address, 0x10, 0x10, 0x10, kEmf)) +
           FloatData("25.") + kPxCaption +
           Frames(Request(address, 0x10, 0x30), Reply(address, 0x10, 0x10, 0x30, kPx)) + FloatData("7.3000002") +
           kTemperatureCaption +
           Frames(Request(address, 0xA0, 0x20), Reply(address, 0x10, 0xA0, 0x20, kTemperature)) +
           FloatData("5.0000001e-002");
}

inline std::vector<std::string> Logged(const std::vector<Bytes>& frames) {
    std::vector<std::string> lines;
    for (const Bytes& f : frames) lines.push_back(Hex(f, " "));
    return lines;
}

inline std::vector<Bytes> SearchRequests(int upTo) {
    std::vector<Bytes> frames;
    for (int a = 0; a <= upTo; ++a) frames.push_back(Request(a, 0, 0));
    return frames;
}

inline std::vector<Bytes> RowRequests(int address) {
    return {Request(address, 0x10, 0x10), Request(address, 0x10, 0x30), Request(address, 0xA0, 0x20)};
}

inline std::vector<Bytes> Join(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace e2e
