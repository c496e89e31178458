// Times --plot on a year of readings: 1,000,000 rows, one every 30 s, three instruments in
// turn (EMF, pX/pH, temperature; a failure now and then, a nan, one spike). Figures: the wall
// time of the whole run, the picture's size, and the program's peak resident memory, read
// from its own VmHWM as it exits (the program is traced and stopped at its exit for that).
// usage: plot_bench TRIVELON
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "log/csv.h"

namespace {

// ROWS readings 30 s apart span 30,000,000 s, about 347 days; ROWS is also the period of the
// yearly sine and cosine below, so they make exactly one cycle over the log.
constexpr long ROWS = 1000000;
constexpr long long START_SECONDS = 1765539355;  // 2025-12-12T14:35:55+03:00
// main keeps the worst wall time and the highest peak memory over these runs.
constexpr int RUNS = 3;

// The value is narrowed to float before formatting, so each cell holds the shortest text for the
// float, not the double.
std::string Cell(double value) {
    char text[SHORTEST_FLOAT_SIZE];
    FormatShortestFloat(static_cast<float>(value), text);
    return text;
}

// The log as --csv writes it, streamed to the file.
bool WriteLog(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "time,address,emf,emf_result,px,px_result,temperature,temperature_result\r\n";
    std::string row;
    for (long i = 0; i < ROWS; ++i) {
        const long long seconds = START_SECONDS + 30LL * i;
        // Adding three hours before gmtime_r gives the +03:00 local fields the timestamp claims,
        // whatever the machine's own time zone.
        const time_t local = static_cast<time_t>(seconds + 3 * 3600);
        tm t{};
        gmtime_r(&local, &t);
        char time[48];
        // Milliseconds step as (i * 7) % 1000, so row 3 ends in .021 and the fractions vary from
        // row to row.
        std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld+03:00", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, (i * 7) % 1000);
        // Instruments take turns by row, at addresses 10, 11 and 12; row 4 is instrument 1, at
        // address 11.
        const int instrument = static_cast<int>(i % 3);
        const double day = 2 * M_PI * static_cast<double>(seconds % 86400) / 86400;
        const double year = 2 * M_PI * static_cast<double>(i) / ROWS;
        // Only row 654321 holds the spike of 900. Every other EMF stays between about 105 and 161:
        // 120, plus 0 to 20 for the instrument, plus or minus 15 over the day, plus up to 5.92.
        const double emf = i == 654321 ? 900 : 120 + 10 * instrument + 15 * std::sin(day) + 0.37 * ((i * 7919) % 17);
        const double px = 6.5 + 0.3 * instrument + 0.4 * std::cos(year) + 0.01 * ((i * 104729) % 13);
        const double temperature = 20 + 5 * std::sin(year) + 2 * std::sin(day);
        row = time;
        row += "," + std::to_string(10 + instrument);
        // Every 9973rd row, row 0 included, has an empty EMF with result 256, the failure case.
        row += i % 9973 == 0 ? ",,256" : "," + Cell(emf) + ",0";
        row += "," + Cell(px) + ",0";
        // Only row 500000 has the nan temperature.
        row += i == 500000 ? ",nan,0" : "," + Cell(temperature) + ",0";
        row += "\r\n";
        // The same string is reused for each row and streamed out, so the log is never held in
        // memory whole.
        out << row;
    }
    // The stream's state is sticky, so this is false if opening the file or any write failed.
    return static_cast<bool>(out);
}

struct Run {
    int exitCode = -1;
    double seconds = 0;
    // Stays -1 unless the exit stop is seen; main rejects any run with a negative peak.
    long peakKiB = -1;
    std::string out;
};

long PeakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Runs the program traced, to read its peak memory when it stops at its exit.
Run RunTraced(const char* program, const std::string& log) {
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        // With PTRACE_TRACEME, the exec below stops the child with SIGTRAP before the program
        // runs, which the first waitpid collects.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execl(program, program, "--plot", log.c_str(), static_cast<char*>(nullptr));
        // execl returns only on failure; _exit keeps the child from running the parent's exit
        // handlers.
        _exit(127);
    }
    close(out[1]);
    int status = 0;
    waitpid(pid, &status, 0);  // stopped at its exec
    // TRACEEXIT adds a stop at exit while /proc still shows VmHWM; EXITKILL kills the child if
    // this bench dies first.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
        if (waitpid(pid, &status, 0) < 0) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        int signal = 0;
        // The exit-event stop reads the peak. Any other stop is a signal stop, and its signal is
        // passed on by PTRACE_CONT so the program still receives it.
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            run.peakKiB = PeakResidentKiB(pid);
        else if (WIFSTOPPED(status))
            signal = WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A death by signal is reported as 128 plus the signal number.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char buffer[4096];
    // The pipe is read only after the child has ended; since the write end is closed here, read
    // reaches EOF.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: plot_bench TRIVELON\n");
        return 2;
    }
    // The pid in the folder name keeps benches that run at the same time apart.
    const std::string folder = "/tmp/trivelon-plot-bench-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    const std::string log = folder + "/year.csv", picture = folder + "/year.svg";
    if (!WriteLog(log)) {
        std::fprintf(stderr, "the log could not be written\n");
        return 1;
    }
    struct stat logStatus {};
    stat(log.c_str(), &logStatus);
    double worstSeconds = 0;
    long worstKiB = 0;
    for (int i = 0; i < RUNS; ++i) {
        const Run run = RunTraced(argv[1], log);
        // A run counts only with exit status 0, output exactly the picture's path plus CRLF, and a
        // peak that was read.
        if (run.exitCode != 0 || run.out != picture + "\r\n" || run.peakKiB < 0) {
            std::fprintf(stderr, "--plot did not run as expected (exit status %d): %s\n", run.exitCode,
                         run.out.c_str());
            return 1;
        }
        worstSeconds = std::fmax(worstSeconds, run.seconds);
        worstKiB = std::max(worstKiB, run.peakKiB);
    }
    struct stat svg {};
    stat(picture.c_str(), &svg);
    std::printf("--plot of %ld rows (a year at one every 30 s, three instruments; the log %.1f MB):\n", ROWS,
                static_cast<double>(logStatus.st_size) / 1e6);
    const std::vector<Row> rows = {
        {"wall time, worst of 3", worstSeconds, 2, "s", "<= 2 s", worstSeconds <= 2},
        {"the picture's size", static_cast<double>(svg.st_size) / (1024 * 1024), 2, "MiB", "<= 2 MiB",
         svg.st_size <= 2 * 1024 * 1024},
        {"peak resident memory, most of 3", static_cast<double>(worstKiB) / 1024, 64, "MiB", "<= 64 MiB",
         worstKiB <= 64 * 1024},
    };
    Print(rows);
    // Files are removed only on the success path; the early returns leave them in place.
    std::remove(log.c_str());
    std::remove(picture.c_str());
    rmdir(folder.c_str());
    bool all = true;
    for (const Row& r : rows) all = all && r.met;
    return all ? 0 : 1;
}
