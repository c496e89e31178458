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
#include <functional>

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

// The end of every row the watches below write (the simulator's instrument at address 1).
const std::string kOurRowEnd = ",1,25,0,7.3,0,0.05,0\r\n";

// The watch's rows after the first place where mark stands.
size_t RowsAfter(const std::string& text, const std::string& mark) {
    const size_t at = text.find(mark);
    return at == std::string::npos ? 0 : Count(text.substr(at + mark.size()), kOurRowEnd);
}

// Polls the file, 20 s at most, until wanted accepts what it holds.
bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& wanted) {
    for (int i = 0; i < 2000; ++i) {
        if (wanted(ReadFile(path))) return true;
        usleep(10000);
    }
    return false;
}

// Appends bytes as `echo >>` does.
void AppendTo(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    close(fd);
}

std::string OtherWriterLine(const std::string& path) {
    return ErrorLine("в файл CSV " + path +
                     " пишет и другая программа: написанное ею остаётся как есть, новые строки дописываются в конец");
}

// A watch logging to csv every 0.1 s from the simulator's instrument at address 1, its standard
// error kept in a file.
struct LoggingWatch {
    std::string csv;
    std::string errors = UniqueTempPath("stderr");
    std::string link = UniqueTempPath("port");
    BackgroundSimulator sim{link, Options({"--address", "1"})};
    pid_t pid = -1;

    explicit LoggingWatch(const std::string& path) : csv(path) {
        ProcessSetup setup;
        setup.args = {TRIVELON_PATH, "--port", link, "-a", "1", "--watch", "0.1", "--csv", csv};
        setup.stderrFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid = StartProcess(setup);
        close(setup.stderrFd);
        EXPECT_GT(pid, 0);
    }
    ~LoggingWatch() {
        if (pid > 0) Stop();
        std::remove(errors.c_str());
    }
    // Ends it as SIGTERM does; its exit status.
    int Stop() {
        kill(pid, SIGTERM);
        ProcessEnd end;
        EXPECT_TRUE(WaitProcess(pid, 10, end));
        pid = -1;
        return end.exitCode;
    }
    // Holds it where it is (SIGSTOP), polled until the system says it has stopped.
    bool Pause() {
        kill(pid, SIGSTOP);
        for (int i = 0; i < 2000; ++i) {
            const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
            const size_t name = stat.rfind(')');
            if (name != std::string::npos && stat.compare(name, 3, ") T") == 0) return true;
            usleep(1000);
        }
        return false;
    }
    void Resume() { kill(pid, SIGCONT); }
};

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

// Whole rows end in LF or CRLF, as --plot reads them (a log edited or joined elsewhere may
// have either): only a tail with no line end at all is a cut row, and the message gives its
// own size. The rows the program appends end in CRLF.
TEST(Logging, ACutLastRowIsRemovedBeforeAppending) {
    const std::string csv = UniqueTempPath("log") + ".csv";
    const std::string row = "2026-12-12T14:35:55.123+03:00,1,25,0,7.3,0,0.05,0";
    const std::string headerLf = kHeaderLine.substr(0, kHeaderLine.size() - 2) + "\n";
    struct Case {
        const char* what;
        std::string whole;
        std::string cut;  // the tail with no line end
    };
    const Case cases[] = {
        {"CRLF rows, cut in a row", kHeaderLine + row + "\r\n", "2026-12-12T14:36:05.1"},
        {"later rows in LF, cut in a row", kHeaderLine + row + "\r\n" + row + "\n" + row + "\n",
         "2026-12-12T14:36:05.1"},
        {"rows in LF, cut between a CR and its LF", kHeaderLine + row + "\n", row + "\r"},
        {"the header and the rows in LF, nothing cut", headerLf + row + "\n" + row + "\n", ""},
    };
    Launch launch;
    launch.programArgs = {"-a", "1", "--watch", "0", "--count", "2", "--csv", csv};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(csv, c.whole + c.cut);
        const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ(c.cut.empty() ? std::string()
                                : ErrorLine("в файле CSV " + csv + " была оборвана последняя строка; она удалена, байт: " +
                                            std::to_string(c.cut.size())),
                  run.err);
        const std::string text = ReadFile(csv);
        EXPECT_EQ(0u, text.find(c.whole)) << "what was whole stays:\n" << text;
        const auto appended = ParseCsv(text.substr(std::min(c.whole.size(), text.size())));
        ASSERT_EQ(2u, appended.size()) << text;
        for (const auto& fields : appended) EXPECT_TRUE(AllRead(fields)) << text;
    }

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

// A file of these columns that differs only in its byte order mark (added or dropped by a
// spreadsheet's re-save) or only in its separator is refused saying which, and left as it was.
TEST(Logging, AFileOfTheseColumnsInAnotherFormIsRefusedSayingWhatDiffers) {
    const std::string csv = UniqueTempPath("log") + ".csv";
    const std::string mark = "\xEF\xBB\xBF";
    const std::string comma = kHeaderLine + "2026-12-12T14:35:55.123+03:00,1,25,0,7.3,0,0.05,0\r\n";
    const std::string semicolon = "time;address;emf;emf_result;px;px_result;temperature;temperature_result\r\n"
                                  "2026-12-12T14:35:55.123+03:00;1;25;0;7,3;0;0,05;0\r\n";
    const std::string markDiffers =
        "файл CSV отличается меткой порядка байтов (BOM) в начале: --csv пишет файл без неё, --csv-excel - с ней";
    const std::string separatorDiffers = "файл CSV отличается разделителем полей: --csv пишет ',', --csv-excel - ';'";
    struct Case {
        const char* what;
        const char* option;
        std::string contents;
        std::string problem;
    };
    const Case cases[] = {
        {"--csv, a mark added", "--csv", mark + comma, markDiffers},
        {"--csv-excel, its mark dropped", "--csv-excel", semicolon, markDiffers},
        {"--csv, semicolons", "--csv", semicolon, separatorDiffers},
        {"--csv-excel, commas after its mark", "--csv-excel", mark + comma, separatorDiffers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(csv, c.contents);
        Launch launch;
        launch.programArgs = {"-a", "1", "--watch", "0", "--count", "1", c.option, csv};
        const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ(Cp866("trivelon: " + c.problem + ": " + csv + ". Справка: trivelon --help\r\n"), run.err);
        EXPECT_EQ(c.contents, ReadFile(csv)) << "the file is left as it was";
        EXPECT_TRUE(run.requests.empty()) << "no port is touched";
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

// Another program writing into the log while a watch runs (a second logger, a note added by
// hand with echo >>): all it wrote stays as it was; a last line of its own with no line end is
// finished with one, so the watch's rows go on whole; standard error says so once.
TEST(Logging, WhatAnotherProgramWritesIntoTheLogStays) {
    const std::string csv = UniqueTempPath("log") + ".csv";
    LoggingWatch watch(csv);
    ASSERT_TRUE(WaitForFile(csv, [](const std::string& text) { return Count(text, kOurRowEnd) >= 1; }));
    struct Step {
        const char* what;
        std::string written;
        std::string kept;  // the line it leaves
    };
    const Step steps[] = {
        {"a second logger's row, in LF", "2026-12-12T14:35:55.123+03:00,7,1,0,2,0,3,0\n",
         "2026-12-12T14:35:55.123+03:00,7,1,0,2,0,3,0\n"},
        {"a note in CRLF", "calibrated with buffer 7.00\r\n", "calibrated with buffer 7.00\r\n"},
        {"a row cut short", "2026-12-12T14:36:05.1", "2026-12-12T14:36:05.1\r\n"},
        {"a note cut between its CR and LF", "note\r", "note\r\n"},
    };
    for (const Step& step : steps) {
        AppendTo(csv, step.written);
        EXPECT_TRUE(WaitForFile(csv, [&](const std::string& text) { return RowsAfter(text, step.kept) >= 1; }))
            << step.what << ": the watch's next row comes after it:\n" << ReadFile(csv);
    }
    EXPECT_EQ(0, watch.Stop());
    EXPECT_EQ(OtherWriterLine(csv), ReadFile(watch.errors));

    // Line by line: the header, then the watch's rows, whole, and each line of the other
    // program once, as it left it.
    const std::string text = ReadFile(csv);
    EXPECT_EQ(0u, text.find(kHeaderLine));
    size_t others = 0;
    for (size_t at = kHeaderLine.size(); at < text.size();) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(std::string::npos, end) << "the log ends with a line end:\n" << text;
        const std::string line = text.substr(at, end + 1 - at);
        bool theirs = false;
        for (const Step& step : steps) theirs = theirs || line == step.kept;
        if (theirs) {
            ++others;
        } else {
            const auto fields = ParseCsv(line);
            EXPECT_TRUE(fields.size() == 1 && AllRead(fields[0]) && line.find(kOurRowEnd) != std::string::npos)
                << "a row of the watch, whole: " << line;
        }
        at = end + 1;
    }
    EXPECT_EQ(4u, others) << text;
    std::remove(csv.c_str());
}

// A log rewritten in place while a watch runs (an editor saving it with a value changed, or a
// row deleted): nothing of it is cut, the watch's rows go on after it, and --plot reads it.
TEST(Logging, ALogRewrittenInPlaceIsNeitherCutNorBroken) {
    struct Case {
        const char* what;
        std::string (*edit)(const std::string& text);
    };
    const Case cases[] = {
        {"a value made longer",
         [](const std::string& text) {
             std::string edited = text;
             return edited.replace(edited.find(",25,0,"), 6, ",25.125,0,");
         }},
        {"a row deleted",
         [](const std::string& text) {
             std::string edited = text;
             return edited.erase(kHeaderLine.size(), edited.find("\r\n", kHeaderLine.size()) + 2 - kHeaderLine.size());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string csv = UniqueTempPath("log") + ".csv";
        LoggingWatch watch(csv);
        ASSERT_TRUE(WaitForFile(csv, [](const std::string& text) { return Count(text, kOurRowEnd) >= 3; }));
        ASSERT_TRUE(watch.Pause());
        const std::string edited = c.edit(ReadFile(csv));
        const int fd = open(csv.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(static_cast<ssize_t>(edited.size()), pwrite(fd, edited.data(), edited.size(), 0));
        EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(edited.size())));
        close(fd);
        watch.Resume();
        EXPECT_TRUE(WaitForFile(csv, [&](const std::string& text) {
            return text.compare(0, edited.size(), edited) == 0 && RowsAfter(text, edited) >= 2;
        })) << ReadFile(csv);
        EXPECT_EQ(0, watch.Stop());
        EXPECT_EQ(OtherWriterLine(csv), ReadFile(watch.errors));
        const std::string text = ReadFile(csv);
        EXPECT_EQ(0u, text.find(edited)) << "the file as the editor left it:\n" << text;
        for (const auto& row : ParseCsv(text.substr(std::min(edited.size(), text.size()))))
            EXPECT_TRUE(AllRead(row)) << text;
        const Outcome plot = Execute({TRIVELON_PATH, "--plot", csv});
        EXPECT_EQ(0, plot.exitCode) << plot.err;
        EXPECT_EQ("", plot.err);
        std::remove(csv.c_str());
        std::remove((csv.substr(0, csv.size() - 4) + ".svg").c_str());
    }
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

// A run that ends while its disk is still full: the file it leaves holds only whole rows (the
// part of a row that a failed write put there is cut off at once, not only before the next
// row), and every row missing from it is counted.
TEST(Logging, ARunEndingWhileTheDiskIsFullLeavesOnlyWholeRows) {
    if (geteuid() != 0 || Execute({"/usr/bin/unshare", "-m", "true"}).exitCode != 0)
        GTEST_SKIP() << "needs root for a private mount namespace with a small tmpfs";
    const std::string dir = UniqueTempPath("small-disk");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string link = UniqueTempPath("port");
    BackgroundSimulator sim(link, Options({"--address", "1"}));
    // 16 KiB, 12 of them taken by a filler: about 4 KiB, some eighty rows, for the log, which
    // is copied out of the namespace once the program has ended, the filler still there.
    constexpr int kCycles = 150;
    ProcessSetup setup;
    setup.args = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                  "mount -t tmpfs -o size=16k trivelon-test \"$0\" && head -c 12288 /dev/zero >\"$0/filler\" || "
                  "exit 99; \"$@\"; status=$?; cat \"$0/log.csv\" >\"$0.log.csv\"; exit $status",
                  dir, TRIVELON_PATH, "--port", link, "-a", "1", "--watch", "0", "--count", std::to_string(kCycles),
                  "--csv", dir + "/log.csv"};
    const ProcessRun run = RunProcess(setup, 60);
    const std::string text = ReadFile(dir + ".log.csv");
    std::remove((dir + ".log.csv").c_str());
    rmdir(dir.c_str());

    EXPECT_EQ(1, run.exitCode);
    ASSERT_FALSE(text.empty()) << run.err;
    ExpectWholeRows(text, "a disk still full");
    const size_t rows = ParseCsv(text).size() - 1;
    EXPECT_GT(rows, 10u);
    EXPECT_LT(rows, static_cast<size_t>(kCycles));
    EXPECT_EQ(WriteFailed(dir + "/log.csv", ENOSPC) + RowsLost(dir + "/log.csv", kCycles - static_cast<long>(rows)),
              run.err);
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
