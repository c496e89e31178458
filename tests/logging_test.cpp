// Overnight logging that never loses or mislabels a row: every write checked, only whole rows
// under the right header, a missing port that does not flood the log, and cells that a
// spreadsheet cannot take for formulas.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/watch_support.h"

namespace {

using namespace e2e;

const std::vector<std::string> kHeader{"time", "address", "emf", "emf_result", "px", "px_result",
                                       "temperature", "temperature_result"};
const std::string kHeaderLine = "time,address,emf,emf_result,px,px_result,temperature,temperature_result\r\n";

std::string ErrorLine(const std::string& utf8Russian, const std::string& rest = "") {
    return Cp866("trivelon: " + utf8Russian) + rest + "\r\n";
}

std::string WriteFailed(const std::string& path, int error) {
    return ErrorLine("не удаётся записать строку в файл CSV " + path + ": " + std::strerror(error) +
                     "; запись будет повторяться каждый цикл");
}

std::string RowsLost(const std::string& path, long count) {
    return ErrorLine("строк, не записанных в файл CSV " + path + ": " + std::to_string(count));
}

std::string Resumed(const std::string& path) { return ErrorLine("запись в файл CSV возобновлена: " + path); }

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// Every line of a log ends with CRLF and has the header's number of fields; the header comes
// once, first.
void ExpectWholeRows(const std::string& text, const char* what) {
    EXPECT_EQ(0u, text.find(kHeaderLine)) << what;
    EXPECT_EQ(1u, Count(text, "time,address")) << what;
    EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) << what << ": ends with a whole row";
    for (const auto& row : ParseCsv(text)) EXPECT_EQ(8u, row.size()) << what;
}

}  // namespace

TEST(Logging, AFullDeviceLosesRowsAndSaysSo) {
    Launch launch;
    launch.programArgs = {"-a", "1", "--watch", "0", "--count", "3", "--csv", "/dev/full"};
    const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
    EXPECT_EQ(1, run.exitCode) << "rows were lost";
    EXPECT_EQ(WriteFailed("/dev/full", ENOSPC) + RowsLost("/dev/full", 3), run.err);
    EXPECT_EQ(3u, Count(run.out, Cp866("  ЭДС 25.  pX/pH 7.3000002  Температура 5.0000001e-002\r\n")))
        << "the values are still shown:\n" << run.out;
}

TEST(Logging, CsvOnAClosedStandardOutputEndsTheWatch) {
    Launch launch;
    launch.closeOutputEarly = true;
    launch.programArgs = {"-a", "1", "--watch", "0", "--csv", "-"};  // no count: only the closed pipe ends it
    launch.limitSeconds = 20;
    const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find(ErrorLine("CSV больше некому читать, запись прекращена")));
}

TEST(Logging, ACutLastRowIsRemovedBeforeAppending) {
    const std::string csv = UniqueTempPath("log") + ".csv";
    const std::string wholeRow = "2026-12-12T14:35:55.123+03:00,1,25,0,7.3,0,0.05,0\r\n";
    const std::string cut = "2026-12-12T14:36:05.1";
    WriteFile(csv, kHeaderLine + wholeRow + cut);
    Launch launch;
    launch.programArgs = {"-a", "1", "--watch", "0", "--count", "2", "--csv", csv};
    const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(ErrorLine("в файле CSV " + csv + " была оборвана последняя строка; она удалена, байт: " +
                        std::to_string(cut.size())),
              run.err);
    const std::string text = ReadFile(csv);
    ExpectWholeRows(text, "after the repair");
    EXPECT_EQ(0u, text.find(kHeaderLine + wholeRow)) << "what was whole stays";
    EXPECT_EQ(4u, ParseCsv(text).size());

    // A file holding only the start of a header gets a whole one: cut anywhere, also between
    // its CR and its LF.
    for (const std::string& start : {std::string("time,addr"), kHeaderLine.substr(0, kHeaderLine.size() - 1)}) {
        WriteFile(csv, start);
        EXPECT_EQ(0, WithSimulator(Options({"--address", "1"}), false, launch).exitCode) << start;
        const std::string fresh = ReadFile(csv);
        ExpectWholeRows(fresh, "a cut header");
        EXPECT_EQ(3u, ParseCsv(fresh).size()) << start;
    }
    std::remove(csv.c_str());
}

TEST(Logging, AFileWithOtherColumnsIsRefusedUntouched) {
    const std::string csv = UniqueTempPath("log") + ".csv";
    struct Case {
        const char* what;
        std::string contents;
    };
    const Case cases[] = {
        {"the default columns", kHeaderLine + "2026-12-12T14:35:55.123+03:00,1,25,0,7.3,0,0.05,0\r\n"},
        {"another program's text", "notes without a header\nsecond line\n"},
        {"the right header with LF line ends", "time,address,z01r00,z01r00_result,zA0r20,zA0r20_result\n"},
    };
    for (const Case& c : cases) {
        WriteFile(csv, c.contents);
        Launch launch;
        launch.programArgs = {"-a", "1", "--read", "01,00", "--read", "A0,20", "--watch", "0", "--count", "1",
                              "--csv", csv};
        const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
        EXPECT_EQ(2, run.exitCode) << c.what;
        EXPECT_EQ(Cp866("trivelon: столбцы файла CSV не совпадают с заданными параметрами: " + csv +
                        ". Справка: trivelon --help\r\n"),
                  run.err)
            << c.what;
        EXPECT_EQ(c.contents, ReadFile(csv)) << c.what << ": the file is left as it was";
        EXPECT_TRUE(run.requests.empty()) << c.what << ": no port is touched";
    }
    std::remove(csv.c_str());
}

// Two runs logging into one file: the second is refused before it touches the port, so the
// rows of the first are never cut by the second's repairs.
TEST(Logging, AFileAnotherRunWritesIsRefused) {
    const std::string csv = UniqueTempPath("log") + ".csv";
    const std::string link = UniqueTempPath("port");
    BackgroundSimulator sim(link, Options({"--address", "1"}));
    ProcessSetup first;
    first.args = {TRIVELON_PATH, "--port", link, "-a", "1", "--watch", "0.05", "--csv", csv};
    const pid_t pid = StartProcess(first);
    ASSERT_GT(pid, 0);
    size_t at = 0;
    ASSERT_TRUE(WaitForRow(csv, 0, AllRead, at));
    const Outcome second = Execute(ProgramCommand(false, {"--port", link, "-a", "1", "--watch", "0", "--csv", csv}));
    kill(pid, SIGTERM);
    ProcessEnd end;
    ASSERT_TRUE(WaitProcess(pid, 10, end));
    EXPECT_EQ(2, second.exitCode);
    EXPECT_EQ(Cp866("trivelon: файл CSV уже записывает другая программа: " + csv + ". Справка: trivelon --help\r\n"),
              second.err);
    EXPECT_EQ(0, end.exitCode);
    ExpectWholeRows(ReadFile(csv), "the first run's log");
    std::remove(csv.c_str());
}

// A log emptied while it is written (a log rotated by copying it and emptying the file) gets
// its header again before the next row.
TEST(Logging, ALogEmptiedDuringTheRunGetsItsHeaderAgain) {
    const std::string csv = UniqueTempPath("log") + ".csv";
    const std::string link = UniqueTempPath("port");
    BackgroundSimulator sim(link, Options({"--address", "1"}));
    ProcessSetup setup;
    setup.args = {TRIVELON_PATH, "--port", link, "-a", "1", "--watch", "0.05", "--csv", csv};
    const pid_t pid = StartProcess(setup);
    ASSERT_GT(pid, 0);
    size_t at = 0;
    ASSERT_TRUE(WaitForRow(csv, 1, AllRead, at));
    ASSERT_EQ(0, truncate(csv.c_str(), 0));
    const bool again = WaitForRow(csv, 0, AllRead, at);
    kill(pid, SIGTERM);
    ProcessEnd end;
    ASSERT_TRUE(WaitProcess(pid, 10, end));
    EXPECT_TRUE(again);
    ExpectWholeRows(ReadFile(csv), "after it was emptied");
    std::remove(csv.c_str());
}

// A named pipe as the log: one with nobody reading is refused at once; one whose reader stops
// reading never holds the watch up, and one whose reader goes away ends it, rows counted.
TEST(Logging, ANamedPipeNeverHoldsTheWatch) {
    const std::string fifo = UniqueTempPath("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    Launch launch;
    launch.programArgs = {"-a", "1", "--watch", "0", "--count", "3", "--csv", fifo};
    const Outcome noReader = WithSimulator(Options({"--address", "1"}), false, launch);
    EXPECT_EQ(2, noReader.exitCode);
    EXPECT_EQ(0u, noReader.err.find(Cp866("trivelon: не удаётся открыть файл CSV для записи: " + fifo + " (")))
        << noReader.err;

    // A reader that takes the header and then goes away.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string link = UniqueTempPath("port");
    BackgroundSimulator sim(link, Options({"--address", "1"}));
    ProcessSetup setup;
    setup.args = {TRIVELON_PATH, "--port", link, "-a", "1", "--watch", "0.05", "--csv", fifo};
    int err[2];
    ASSERT_EQ(0, pipe(err));
    setup.stderrFd = err[1];
    const pid_t pid = StartProcess(setup);
    close(err[1]);
    char bytes[256];
    std::string first;
    for (int i = 0; i < 2000 && first.find("\r\n") == std::string::npos; ++i) {
        const ssize_t n = read(reader, bytes, sizeof bytes);
        if (n > 0) first.append(bytes, static_cast<size_t>(n));
        else usleep(5000);
    }
    EXPECT_EQ(0u, first.find(kHeaderLine)) << first;
    close(reader);
    ProcessEnd end;
    EXPECT_TRUE(WaitProcess(pid, 10, end)) << "the watch ends when its reader has gone";
    std::string errors;
    for (ssize_t n; (n = read(err[0], bytes, sizeof bytes)) > 0;) errors.append(bytes, static_cast<size_t>(n));
    close(err[0]);
    EXPECT_EQ(1, end.exitCode);
    EXPECT_NE(std::string::npos, errors.find(ErrorLine("CSV больше некому читать, запись прекращена"))) << errors;
    EXPECT_NE(std::string::npos, errors.find(Cp866("trivelon: строк, не записанных в файл CSV " + fifo + ": "))) << errors;
    unlink(fifo.c_str());
}

// A reader that stops reading holds a write to standard output up; Ctrl+C (the first one) still
// ends the watch, with the rows not written counted.
TEST(Logging, AStopEndsAWatchHeldUpByItsReader) {
    const std::string link = UniqueTempPath("port");
    const std::string errors = UniqueTempPath("stderr");
    BackgroundSimulator sim(link, Options({"--address", "1"}));
    int out[2];
    ASSERT_EQ(0, pipe(out));
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err, 0);
    ProcessSetup setup;
    setup.args = {TRIVELON_PATH, "--port", link, "-a", "1", "--watch", "0", "--csv", "-"};
    setup.stdoutFd = out[1];
    setup.stderrFd = err;
    const pid_t pid = StartProcess(setup);
    close(out[1]);
    close(err);
    // Nobody reads standard output: once the pipe is full, the program's write waits in the
    // kernel, which its wait channel shows.
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    bool waiting = false;
    for (int i = 0; i < 2000 && !waiting; ++i) {
        waiting = ReadFile(wchan).find("pipe_write") != std::string::npos;
        if (!waiting) usleep(5000);
    }
    ASSERT_TRUE(waiting) << "the program's write never waited: " << ReadFile(wchan);
    kill(pid, SIGINT);
    ProcessEnd end;
    EXPECT_TRUE(WaitProcess(pid, 10, end));
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(end.status)) << "the first Ctrl+C ends the watch, not the program";
    EXPECT_EQ(1, end.exitCode);
    EXPECT_NE(std::string::npos, ReadFile(errors).find(Cp866("trivelon: строк, не записанных в файл CSV -: ")));
    std::remove(errors.c_str());
}

// An unplugged adapter or a refused device server under --watch 0: about a row a second,
// next to no processor time, instead of hundreds of thousands of rows.
TEST(Logging, AMissingPortDoesNotFloodTheLog) {
    int closedPort = 0;
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        closedPort = ntohs(address.sin_port);
        close(s);  // nothing listens there now: every connection is refused
    }
    for (const std::string& port : {std::string("/nonexistent/trivelon-adapter"),
                                   "tcp://127.0.0.1:" + std::to_string(closedPort)}) {
        const std::string csv = UniqueTempPath("log") + ".csv";
        ProcessSetup setup;
        setup.args = {TRIVELON_PATH, "--port", port, "-a", "1", "--watch", "0", "--csv", csv};
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = StartProcess(setup);
        ASSERT_GT(pid, 0);
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) usleep(20 * 1000);
        kill(pid, SIGTERM);
        ProcessEnd end;
        ASSERT_TRUE(WaitProcess(pid, 10, end)) << port;
        EXPECT_EQ(1, end.exitCode) << port;
        const auto rows = ParseCsv(ReadFile(csv));
        ASSERT_GE(rows.size(), 2u) << port << ": rows are still written";
        EXPECT_LE(rows.size() - 1, 6u) << port << ": about one row a second";
        for (size_t k = 1; k < rows.size(); ++k) EXPECT_EQ("258", rows[k][3]) << port;
        // Under 0.1 s for the five seconds, over what the program costs to start and end at all
        // (a build with sanitizers spends most of its time there).
        ProcessSetup version;
        version.args = {TRIVELON_PATH, "--version"};
        const ProcessRun bare = RunProcess(version, 10);
        EXPECT_LT(end.cpuSeconds, 0.1 + bare.cpuSeconds) << port;
        std::remove(csv.c_str());
    }
}

// A text that a spreadsheet would take for a formula is written as text; a number stays a
// number, minus sign and all; a reply with nothing to log has a result code of its own.
TEST(Logging, CellsASpreadsheetCannotMisread) {
    struct Case {
        std::string name;
        std::string cell;
    };
    const Case cases[] = {
        {"=SUM(A1:A9)", "'=SUM(A1:A9)"}, {"+7", "'+7"},   {"-5", "'-5"},
        {"@cmd", "'@cmd"},               {"pH-150", "pH-150"}, {"'quoted", "'quoted"},
    };
    for (const Case& c : cases) {
        Launch launch;
        launch.programArgs = {"-a", "1", "--read", "0,0", "--read", "10,10", "--read", "10,30", "--csv", "-"};
        const Outcome run = WithSimulator(
            Options({"--address", "1", "--name", c.name, "--emf", "-3.5", "--error", "10,30=0"}), false, launch);
        const auto rows = ParseCsv(run.out);
        ASSERT_EQ(2u, rows.size()) << run.out;
        EXPECT_EQ((std::vector<std::string>{rows[1][0], "1", c.cell, "0", "-3.5", "0", "", "259"}), rows[1]) << c.name;
        EXPECT_EQ(1, run.exitCode) << "pX/pH came back without a value";
    }
}

// A file system that fills up in the middle of a run, then has room again: only whole rows,
// the failure and the resumption said once each, the lost rows counted, exit status 1.
TEST(Logging, AFullDiskLosesOnlyWholeRowsAndTheLogResumes) {
    if (geteuid() != 0 || Execute({"/usr/bin/unshare", "-m", "true"}).exitCode != 0)
        GTEST_SKIP() << "needs root for a private mount namespace with a small tmpfs";
    const std::string dir = UniqueTempPath("small-disk");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string link = UniqueTempPath("port");
    BackgroundSimulator sim(link, Options({"--address", "1"}));
    // 16 KiB, 12 of them taken by a filler: about 4 KiB, some eighty rows, for the log.
    ProcessSetup setup;
    setup.args = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                  "mount -t tmpfs -o size=16k trivelon-test \"$0\" && head -c 12288 /dev/zero >\"$0/filler\" && "
                  "exec \"$@\"",
                  dir, TRIVELON_PATH, "--port", link, "-a", "1", "--watch", "0.005", "--csv", dir + "/log.csv"};
    int err[2];
    ASSERT_EQ(0, pipe(err));
    setup.stderrFd = err[1];
    const pid_t pid = StartProcess(setup);
    close(err[1]);
    ASSERT_GT(pid, 0);
    // The program's view of the small disk, from outside its mount namespace.
    const std::string inside = "/proc/" + std::to_string(pid) + "/root" + dir;
    std::string stderrText;
    char buffer[512];
    auto readError = [&](int waitMs) {
        pollfd p{err[0], POLLIN, 0};
        if (poll(&p, 1, waitMs) > 0) {
            const ssize_t n = read(err[0], buffer, sizeof buffer);
            if (n > 0) stderrText.append(buffer, static_cast<size_t>(n));
        }
    };
    const std::string failed = WriteFailed(dir + "/log.csv", ENOSPC);
    for (int i = 0; i < 1000 && stderrText.find(failed) == std::string::npos; ++i) readError(20);
    ASSERT_NE(std::string::npos, stderrText.find(failed)) << stderrText;
    const size_t fullSize = ReadFile(inside + "/log.csv").size();
    ASSERT_EQ(0, unlink((inside + "/filler").c_str())) << std::strerror(errno);
    for (int i = 0; i < 1000 && stderrText.find(Resumed(dir + "/log.csv")) == std::string::npos; ++i) readError(20);
    size_t grown = 0;
    for (int i = 0; i < 500 && (grown = ReadFile(inside + "/log.csv").size()) < fullSize + 200; ++i) usleep(10 * 1000);
    const std::string text = ReadFile(inside + "/log.csv");
    kill(pid, SIGTERM);
    ProcessEnd end;
    ASSERT_TRUE(WaitProcess(pid, 10, end));
    for (int i = 0; i < 20; ++i) readError(10);
    close(err[0]);
    rmdir(dir.c_str());

    EXPECT_EQ(1, end.exitCode);
    EXPECT_GT(grown, fullSize + 200) << "the log resumed";
    ExpectWholeRows(text, "a disk that filled up");
    EXPECT_EQ(1u, Count(stderrText, failed)) << stderrText;
    EXPECT_EQ(1u, Count(stderrText, Resumed(dir + "/log.csv"))) << stderrText;
    EXPECT_NE(std::string::npos, stderrText.find(Cp866("trivelon: строк, не записанных в файл CSV " + dir + "/log.csv: ")))
        << stderrText;
}

// A lab PC's folders and a user's words are often Russian: a CSV under a folder named in
// Cyrillic is written, and a usage error echoes a Cyrillic argument as it was typed, by every
// build (the Windows one whatever its ANSI code page).
TEST_F(Dialogue, CyrillicPathsAndArguments) {
    const bool windows = WindowsExe() != nullptr;
    const std::string dir = UniqueTempPath("Документы");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string csv = dir + "/ph.csv";
    Launch launch;
    launch.programArgs = {"-a", "1", "--watch", "0", "--count", "1", "--csv", windows ? "Z:" + csv : csv};
    const Outcome run = WithSimulator(Options({"--address", "1"}), windows, launch);
    EXPECT_EQ(0, run.exitCode) << run.err;
    const auto rows = ParseCsv(ReadFile(csv));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(kHeader, rows[0]);
    std::remove(csv.c_str());
    rmdir(dir.c_str());

    const Outcome usage = Execute(ProgramCommand(windows, {"--port", "Порт"}));
    EXPECT_EQ(2, usage.exitCode);
    EXPECT_EQ(Cp866("trivelon: порт задаётся номером, COMN или путём к устройству: Порт. Справка: trivelon --help\r\n"),
              usage.err);
}
