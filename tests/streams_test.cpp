// Readings as data other programs take: the JSON Lines and line-protocol streams checked by
// their real consumers (Python's json made strict, jq, an InfluxDB server), a collector reading
// a pipe, and the promises of the CSV log kept by every log.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>

#include "tests/consumers.h"
#include "tests/watch_support.h"

namespace {

using namespace e2e;
using namespace consumers;

std::string ErrorText(const std::string& utf8Russian, const std::string& rest = "") {
    return Cp866("trivelon: " + utf8Russian) + rest + "\r\n";
}

float FromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The number in a canonical value ("n:7.3", "i:25") as a single-precision value, as a program
// reading the stream into a float gets it.
bool SameSingle(const std::string& canonical, float expected) {
    if (canonical.compare(0, 2, "n:") != 0 && canonical.compare(0, 2, "i:") != 0) return false;
    const float read = std::strtof(canonical.c_str() + 2, nullptr);
    return std::memcmp(&read, &expected, sizeof read) == 0;
}

// Milliseconds since 1970 UTC of an ISO 8601 time as the logs write it
// (2026-12-12T14:35:55.123+03:00); -1 for any other text.
long long UtcMsOf(const std::string& stamp) {
    int year, month, day, hour, minute, second, ms, offsetHours, offsetMinutes, used = 0;
    char sign = 0;
    if (stamp.size() != 29 || std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d%n", &year, &month, &day,
                                          &hour, &minute, &second, &ms, &sign, &offsetHours, &offsetMinutes,
                                          &used) != 10 || used != 29 || (sign != '+' && sign != '-'))
        return -1;
    // Days from 1970-01-01, the proleptic Gregorian calendar's era arithmetic.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long days = era * 146097LL + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
    const long long offset = (sign == '-' ? -1 : 1) * (offsetHours * 60LL + offsetMinutes);
    return (((days * 24 + hour) * 60 + minute - offset) * 60 + second) * 1000 + ms;
}

size_t CountLines(const std::string& text) {
    size_t n = 0;
    for (const char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

// The simulator's instruments at 1, 2 and 3 (pX/pH not ready at 2) and a silent address 4,
// watched for three cycles into all three logs, through a port whose path holds a space, a
// comma and '='.
const float kEmfValue = FromBits(0x61021AB1);          // 1.5e+20: written with an exponent
const float kPxValue = FromBits(0x40E9999A);           // 7.3
const float kTemperatureValue = FromBits(0x3D4CCCCD);  // 0.05

struct ThreeAndASilent {
    std::string dir = UniqueTempPath("streams");
    std::string port = dir + "/port a,b=c";
    std::string csv = dir + "/bus.csv";
    std::string jsonl = dir + "/bus.jsonl";
    std::string influx = dir + "/bus.lp";
    Outcome run;

    ThreeAndASilent() {
        mkdir(dir.c_str(), 0700);
        BackgroundSimulator sim(port, {"--address", "1", "--address", "2", "--address", "3", "--emf-bits", "61021AB1",
                                       "--px-bits", "40E9999A", "--temperature-bits", "3D4CCCCD", "--error",
                                       "2@10,30=4"});
        run = Execute({TRIVELON_PATH, "--port", port, "-a", "1,2,3,4", "--watch", "0", "--count", "3", "--csv", csv,
                       "--jsonl", jsonl, "--influx", influx});
    }
    ~ThreeAndASilent() {
        for (const std::string& path : {csv, jsonl, influx}) std::remove(path.c_str());
        rmdir(dir.c_str());
    }

    // What record k (a cycle's four in address order) holds, by the simulator's settings.
    struct Expected {
        int address;
        bool emf, px, temperature;  // read; otherwise null with its code
        int pxResult;
    };
    static Expected Of(size_t k) {
        const int address = static_cast<int>(k % 4) + 1;
        const bool there = address != 4;
        return {address, there, there && address != 2, there, address == 4 ? 256 : address == 2 ? 4 : 0};
    }
};

// The CSV's rows after its header.
std::vector<std::vector<std::string>> CsvRows(const std::string& path) {
    auto rows = ParseCsv(ReadFile(path));
    if (!rows.empty()) rows.erase(rows.begin());
    return rows;
}

}  // namespace

// Every line of the JSON Lines file through a strict parser: the CSV's fields in its order, the
// values the simulator's as single-precision numbers, the silent instrument null with 256, the
// records of a cycle with one time, the CSV row's; and through jq, with the README's one-liner.
TEST(Streams, EveryJsonLineThroughAStrictParserAndJq) {
    SKIP_WITHOUT(PythonPath(), "python3");
    SKIP_WITHOUT(JqPath(), "jq");
    const ThreeAndASilent bus;
    EXPECT_EQ(1, bus.run.exitCode) << "address 4 is silent, pX/pH at 2 not ready";
    const auto rows = CsvRows(bus.csv);
    ASSERT_EQ(12u, rows.size());
    const Canonical json = ReadStrictly("lines", bus.jsonl);
    ASSERT_TRUE(json.ok) << json.error;
    ASSERT_EQ(12u, json.objects.size());
    const std::vector<std::string> keys{"time", "address", "port", "emf", "emf_result", "px", "px_result",
                                        "temperature", "temperature_result"};
    for (size_t k = 0; k < json.objects.size(); ++k) {
        SCOPED_TRACE("record " + std::to_string(k));
        const auto& object = json.objects[k];
        ASSERT_EQ(keys.size(), object.size());
        for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], object[i].first);
        const auto e = ThreeAndASilent::Of(k);
        EXPECT_EQ("s:" + rows[k][0], object[0].second) << "the CSV row's time";
        EXPECT_EQ("s:" + rows[k - k % 4][0], object[0].second) << "the cycle's time";
        EXPECT_EQ("i:" + std::to_string(e.address), object[1].second);
        EXPECT_EQ("s:" + bus.port, object[2].second);
        EXPECT_TRUE(e.emf ? SameSingle(object[3].second, kEmfValue) : object[3].second == "null") << object[3].second;
        EXPECT_EQ(e.emf ? "i:0" : "i:256", object[4].second);
        EXPECT_TRUE(e.px ? SameSingle(object[5].second, kPxValue) : object[5].second == "null") << object[5].second;
        EXPECT_EQ("i:" + std::to_string(e.pxResult), object[6].second);
        EXPECT_TRUE(e.temperature ? SameSingle(object[7].second, kTemperatureValue) : object[7].second == "null")
            << object[7].second;
        EXPECT_EQ(e.temperature ? "i:0" : "i:256", object[8].second);
    }

    const ProcessRun all = Jq({"-c", "."}, bus.jsonl);
    EXPECT_EQ(0, all.exitCode) << all.err;
    EXPECT_EQ(12u, CountLines(all.out));
    // The README's one-liner: the time, address and pX/pH of every reading that worked.
    const ProcessRun readings = Jq({"-r", "select(.px_result == 0) | [.time, .address, .px] | @tsv"}, bus.jsonl);
    EXPECT_EQ(0, readings.exitCode) << readings.err;
    std::string expected;
    for (size_t k = 0; k < rows.size(); ++k)
        if (ThreeAndASilent::Of(k).px) expected += rows[k][0] + "\t" + rows[k][1] + "\t7.3\n";
    EXPECT_EQ(expected, readings.out);
}

// The same run's line-protocol file written into a real InfluxDB and read back: every point,
// every value exact, every time the CSV row's to the nanosecond, the port's path (a space, a
// comma and '=') the port tag unchanged; and an instrument's text with quotes and a backslash.
TEST(Streams, IntoARealInfluxDB) {
    SKIP_WITHOUT(InfluxdPath(), "influxdb");
    SKIP_WITHOUT(PythonPath(), "python3");
    const ThreeAndASilent bus;
    const auto rows = CsvRows(bus.csv);
    ASSERT_EQ(12u, rows.size());
    Influxd server(UniqueTempPath("influxd"));
    ASSERT_TRUE(server.Ready()) << server.Log();
    ASSERT_EQ(200, server.Query("CREATE DATABASE lab").status);
    const HttpAnswer written = server.Write("lab", ReadFile(bus.influx));
    ASSERT_EQ(204, written.status) << written.body;
    const HttpAnswer answer = server.Query("SELECT * FROM trivelon ORDER BY time", "lab");
    ASSERT_EQ(200, answer.status) << answer.body;
    const std::string answerPath = UniqueTempPath("answer");
    std::ofstream(answerPath) << answer.body;
    const Canonical points = ReadStrictly("influx", answerPath);
    std::remove(answerPath.c_str());
    ASSERT_TRUE(points.ok) << points.error << answer.body;
    ASSERT_EQ(12u, points.objects.size()) << answer.body;

    // Points of one time come back in the order of their series (by their tags): matched to
    // the CSV's rows by time and address.
    std::map<std::pair<std::string, std::string>, size_t> rowOf;
    for (size_t k = 0; k < rows.size(); ++k) {
        const long long utcMs = UtcMsOf(rows[k][0]);
        ASSERT_GT(utcMs, 0) << rows[k][0];
        rowOf[{"i:" + std::to_string(utcMs) + "000000", "s:" + rows[k][1]}] = k;
    }
    for (const auto& point : points.objects) {
        std::map<std::string, std::string> field(point.begin(), point.end());
        const auto at = rowOf.find({field["time"], field["address"]});
        ASSERT_NE(rowOf.end(), at) << "a point at no CSV row's time and address: " << field["time"] << " "
                                   << field["address"];
        const auto e = ThreeAndASilent::Of(at->second);
        SCOPED_TRACE("address " + std::to_string(e.address));
        rowOf.erase(at);
        EXPECT_EQ("s:" + bus.port, field["port"]);
        EXPECT_TRUE(e.emf ? SameSingle(field["emf"], kEmfValue) : field["emf"] == "null") << field["emf"];
        EXPECT_EQ(e.emf ? "i:0" : "i:256", field["emf_result"]);
        EXPECT_TRUE(e.px ? SameSingle(field["px"], kPxValue) : field["px"] == "null") << field["px"];
        EXPECT_EQ("i:" + std::to_string(e.pxResult), field["px_result"]);
        EXPECT_TRUE(e.temperature ? SameSingle(field["temperature"], kTemperatureValue) : field["temperature"] == "null");
        EXPECT_EQ(e.temperature ? "i:0" : "i:256", field["temperature_result"]);
    }
    EXPECT_TRUE(rowOf.empty()) << "every row a point";

    // A text value: a name with Cyrillic letters, quotes and a backslash, as the instrument
    // sends it (code page 866), comes back as it was; a value that is not a number (NaN) is
    // taken by InfluxDB and by a strict JSON parser, and stays what it was.
    const std::string name = "Буфер \"7.01\" \\ pH";
    const std::string link = UniqueTempPath("port");
    const std::string lines = UniqueTempPath("name") + ".lp";
    const std::string jsonl = UniqueTempPath("name") + ".jsonl";
    {
        BackgroundSimulator sim(link, {"--address", "1", "--name", name, "--px-bits", "7FC00000"});
        const Outcome run = Execute({TRIVELON_PATH, "--port", link, "-a", "1", "--read", "0,0", "--read", "10,30",
                                     "--influx", lines, "--jsonl", jsonl});
        EXPECT_EQ(0, run.exitCode) << run.err;
    }
    ASSERT_EQ(200, server.Query("CREATE DATABASE names").status);
    ASSERT_EQ(204, server.Write("names", ReadFile(lines)).status) << ReadFile(lines);
    const HttpAnswer named = server.Query("SELECT z00r00, z10r30, z10r30_nonfinite, z10r30_result FROM trivelon", "names");
    std::ofstream(answerPath) << named.body;
    const Canonical text = ReadStrictly("influx", answerPath);
    const Canonical json = ReadStrictly("lines", jsonl);
    std::remove(answerPath.c_str());
    std::remove(lines.c_str());
    std::remove(jsonl.c_str());
    ASSERT_TRUE(text.ok && text.objects.size() == 1u && text.objects[0].size() == 5u) << named.body;
    EXPECT_EQ("s:" + name, text.objects[0][1].second);
    EXPECT_EQ("null", text.objects[0][2].second) << "no float field for NaN";
    EXPECT_EQ("s:NaN", text.objects[0][3].second);
    EXPECT_EQ("i:0", text.objects[0][4].second);
    ASSERT_TRUE(json.ok && json.objects.size() == 1u && json.objects[0].size() == 7u) << json.error;
    EXPECT_EQ("s:" + name, json.objects[0][3].second);
    EXPECT_EQ((std::pair<std::string, std::string>("z10r30", "s:NaN")), json.objects[0][5]);
    EXPECT_EQ((std::pair<std::string, std::string>("z10r30_result", "i:0")), json.objects[0][6]);
}

// A collector reading a pipe (Telegraf's execd, a script) has each cycle's lines when the cycle
// ends, not when the program does: the first cycle's line is there long before the second.
TEST(Streams, APipeHasEachCyclesLinesAtOnce) {
    const std::string link = UniqueTempPath("port");
    BackgroundSimulator sim(link, Options({"--address", "1"}));
    struct Case {
        const char* option;
        const char* lineStart;
    };
    for (const Case& c : {Case{"--jsonl", "{\"time\":\""}, Case{"--influx", "trivelon,address=1,port="}}) {
        SCOPED_TRACE(c.option);
        int out[2];
        ASSERT_EQ(0, pipe(out));
        ProcessSetup setup;
        // The second cycle comes 60 s after the first; the first one's line is waited for 20 s.
        setup.args = {TRIVELON_PATH, "--port", link, "-a", "1", "--watch", "60", "--count", "2", c.option, "-"};
        setup.stdoutFd = out[1];
        const int errors = open("/dev/null", O_WRONLY);
        setup.stderrFd = errors;
        const pid_t pid = StartProcess(setup);
        close(out[1]);
        close(errors);
        std::string got;
        char bytes[512];
        for (int i = 0; i < 2000 && got.find('\n') == std::string::npos; ++i) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                const ssize_t n = read(out[0], bytes, sizeof bytes);
                if (n <= 0) break;
                got.append(bytes, static_cast<size_t>(n));
            }
        }
        const bool running = waitpid(pid, nullptr, WNOHANG) == 0;
        kill(pid, SIGTERM);
        ProcessEnd end;
        EXPECT_TRUE(WaitProcess(pid, 10, end));
        close(out[0]);
        EXPECT_TRUE(running) << "the line came while the watch waited for its second cycle";
        EXPECT_EQ(0u, got.find(c.lineStart)) << got;
        EXPECT_EQ(got.size() - 1, got.find('\n')) << "one whole line: " << got;
        EXPECT_EQ(0, end.exitCode);
    }
}

// One log on a device that is full while the others write: the failure said once and the lines
// lost counted, naming that log, exit status 1; the other logs whole, every cycle in them.
TEST(Streams, AFullDeviceForOneLogWhileTheOthersWrite) {
    struct Case {
        const char* option;
        const char* failed;  // the messages' words for that log
        const char* lost;
    };
    const Case cases[] = {
        {"--csv", "не удаётся записать строку в файл CSV ", "строк, не записанных в файл CSV "},
        {"--jsonl", "не удаётся записать строку в файл JSON Lines ", "строк, не записанных в файл JSON Lines "},
        {"--influx", "не удаётся записать строку в файл протокола InfluxDB ",
         "строк, не записанных в файл протокола InfluxDB "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Launch launch;
        launch.programArgs = {"-a", "1", "--watch", "0", "--count", "3"};
        std::vector<std::pair<std::string, std::string>> others;  // option, file
        for (const char* option : {"--csv", "--jsonl", "--influx"}) {
            const bool full = std::strcmp(option, c.option) == 0;
            const std::string path = full ? "/dev/full" : UniqueTempPath("log");
            launch.programArgs.insert(launch.programArgs.end(), {option, path});
            if (!full) others.emplace_back(option, path);
        }
        const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
        EXPECT_EQ(1, run.exitCode);
        EXPECT_EQ(ErrorText(c.failed, std::string("/dev/full: ") + std::strerror(ENOSPC) +
                                          Cp866("; запись будет повторяться каждый цикл")) +
                      ErrorText(c.lost, "/dev/full: 3"),
                  run.err);
        for (const auto& other : others) {
            const std::string text = ReadFile(other.second);
            if (other.first == "--csv") {
                EXPECT_EQ(4u, ParseCsv(text).size()) << "the header and three rows";
            } else {
                EXPECT_EQ(3u, CountLines(text)) << other.first << ":\n" << text;
                EXPECT_EQ('\n', text.empty() ? '\0' : text.back()) << other.first;
            }
            std::remove(other.second.c_str());
        }
    }
}

// Standard output closed under a stream (| head -1): the watch ends, said, exit status 1.
TEST(Streams, AClosedStandardOutputEndsTheWatch) {
    struct Case {
        const char* option;
        const char* said;
    };
    const Case cases[] = {
        {"--jsonl", "JSON Lines больше некому читать, запись прекращена"},
        {"--influx", "строки протокола InfluxDB больше некому читать, запись прекращена"},
    };
    for (const Case& c : cases) {
        Launch launch;
        launch.closeOutputEarly = true;
        launch.programArgs = {"-a", "1", "--watch", "0", c.option, "-"};  // no count: only the closed pipe ends it
        launch.limitSeconds = 20;
        const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
        EXPECT_FALSE(run.hung) << c.option;
        EXPECT_EQ(1, run.exitCode) << c.option;
        EXPECT_NE(std::string::npos, run.err.find(ErrorText(c.said))) << c.option << ": " << run.err;
    }
    // Every line after the reader left is lost too, and counted.
    Launch launch;
    launch.closeOutputEarly = true;
    launch.programArgs = {"-a", "1,2,3", "--jsonl", "-"};
    const Outcome run =
        WithSimulator(Options({"--address", "1", "--address", "2", "--address", "3"}), false, launch);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find(ErrorText("строк, не записанных в файл JSON Lines -: 3"))) << run.err;
}

// --scan --jsonl: one object per instrument found, also one that answers its name with an
// error code; none for a silent address.
TEST(Streams, TheScanGivesAnObjectPerInstrumentFound) {
    SKIP_WITHOUT(PythonPath(), "python3");
    const std::string jsonl = UniqueTempPath("scan") + ".jsonl";
    Launch launch;
    launch.programArgs = {"--scan", "--timeout", "100", "--jsonl", jsonl};
    const Outcome run = WithSimulator(
        Options({"--address", "0", "--address", "200", "--address", "255", "--error", "200@0,0=2"}), false, launch);
    EXPECT_EQ(0, run.exitCode) << run.err;
    const Canonical json = ReadStrictly("lines", jsonl);
    std::remove(jsonl.c_str());
    ASSERT_TRUE(json.ok) << json.error;
    ASSERT_EQ(3u, json.objects.size());
    const struct {
        int address;
        const char* name;
        const char* result;
    } found[] = {{0, "s:pH-150", "i:0"}, {200, "null", "i:2"}, {255, "s:pH-150", "i:0"}};
    for (size_t k = 0; k < 3; ++k) {
        const auto& object = json.objects[k];
        ASSERT_EQ(5u, object.size());
        EXPECT_EQ("time", object[0].first);
        EXPECT_GT(UtcMsOf(object[0].second.substr(2)), 0) << object[0].second;
        EXPECT_EQ((std::pair<std::string, std::string>("address", "i:" + std::to_string(found[k].address))), object[1]);
        EXPECT_EQ((std::pair<std::string, std::string>("port", "s:1")), object[2]);
        EXPECT_EQ((std::pair<std::string, std::string>("name", found[k].name)), object[3]);
        EXPECT_EQ((std::pair<std::string, std::string>("result", found[k].result)), object[4]);
    }
}

// The promises of the CSV log are every log's: a last line cut short is removed (said), what
// another program writes stays, its unfinished line finished with the format's LF.
TEST(Streams, ALogKeepsOnlyWholeLinesAndWhatOthersWrote) {
    struct Case {
        const char* option;
        const char* inFile;
        const char* ours;  // how this run's lines start
    };
    const Case cases[] = {
        {"--jsonl", "в файле JSON Lines ", "{\"time\":"},
        {"--influx", "в файле протокола InfluxDB ", "trivelon,address=1,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string path = UniqueTempPath("log");
        std::ofstream(path, std::ios::binary) << "a line of before\n" << "cut sh";
        Launch launch;
        launch.programArgs = {"-a", "1", c.option, path};
        const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ(ErrorText(std::string(c.inFile) + path + " была оборвана последняя строка; она удалена, байт: 6"),
                  run.err);
        const std::string text = ReadFile(path);
        EXPECT_EQ(0u, text.find(std::string("a line of before\n") + c.ours)) << text;
        EXPECT_EQ(2u, CountLines(text)) << text;
        std::remove(path.c_str());
    }

    // Another program's note with no line end, appended while a watch writes: finished with LF.
    const std::string path = UniqueTempPath("log") + ".jsonl";
    const std::string link = UniqueTempPath("port");
    BackgroundSimulator sim(link, Options({"--address", "1"}));
    ProcessSetup setup;
    setup.args = {TRIVELON_PATH, "--port", link, "-a", "1", "--watch", "0.05", "--jsonl", path};
    const std::string errors = UniqueTempPath("stderr");
    setup.stderrFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = StartProcess(setup);
    close(setup.stderrFd);
    auto lineAfterNote = [&] {
        const std::string text = ReadFile(path);
        const size_t note = text.find("note\n");
        return note != std::string::npos && text.find('\n', note + 5) != std::string::npos;
    };
    bool first = false;
    for (int i = 0; i < 2000 && !(first = CountLines(ReadFile(path)) >= 1); ++i) usleep(10000);
    ASSERT_TRUE(first);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(4, write(fd, "note", 4));
    close(fd);
    bool after = false;
    for (int i = 0; i < 2000 && !(after = lineAfterNote()); ++i) usleep(10000);
    kill(pid, SIGTERM);
    ProcessEnd end;
    ASSERT_TRUE(WaitProcess(pid, 10, end));
    EXPECT_TRUE(after) << ReadFile(path);
    EXPECT_EQ(0, end.exitCode);
    EXPECT_EQ(std::string::npos, ReadFile(path).find("note\r")) << "LF alone, as every line of the file ends";
    EXPECT_EQ(ErrorText("в файл JSON Lines " + path +
                        " пишет и другая программа: написанное ею остаётся как есть, новые строки дописываются в конец"),
              ReadFile(errors));
    std::remove(path.c_str());
    std::remove(errors.c_str());
}

// JSON Lines may end without its last LF: a whole object or array another program left so
// stays, ended with LF (said); one cut short is not whole and goes, as in every log.
TEST(Streams, AWholeJsonLineWithoutItsLineEndIsKept) {
    const struct {
        const char* tail;
        bool kept;
    } cases[] = {
        {"{\"config\":{\"a\":\"}\",\"b\":[1,{}]}}", true},
        {"[1,2]  ", true},
        {"{\"config\":{\"a\":1}", false},
        {"{\"a\":\"}\"", false},
        {"{\"a\":\"\\\"}", false},  // the quote is escaped: the string never ends
        {"\"text\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        const std::string path = UniqueTempPath("log") + ".jsonl";
        std::ofstream(path, std::ios::binary) << "{\"x\":1}\n" << c.tail;
        Launch launch;
        launch.programArgs = {"-a", "1", "--jsonl", path};
        const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
        EXPECT_EQ(0, run.exitCode);
        const std::string text = ReadFile(path);
        if (c.kept) {
            EXPECT_EQ(ErrorText("в файле JSON Lines " + path +
                                " последняя строка была записана без конца строки; он дописан, строка сохранена"),
                      run.err);
            EXPECT_EQ(0u, text.find(std::string("{\"x\":1}\n") + c.tail + "\n{\"time\":")) << text;
        } else {
            EXPECT_EQ(ErrorText("в файле JSON Lines " + path + " была оборвана последняя строка; она удалена, байт: " +
                                std::to_string(std::strlen(c.tail))),
                      run.err);
            EXPECT_EQ(0u, text.find("{\"x\":1}\n{\"time\":")) << text;
        }
        std::remove(path.c_str());
    }
}

// `-` with standard output redirected into a file is a log like any other: a line the file has
// no room for is cut off again, said once with the reason, counted, exit status 1, not taken
// for a reader gone.
TEST(Streams, StandardOutputIntoAFileThatFillsUpKeepsWholeLines) {
    const struct {
        const char* option;
        const char* log;  // how the log names itself
        int headerLines;
    } cases[] = {{"--jsonl", "JSON Lines", 0}, {"--influx", "протокола InfluxDB", 0}, {"--csv", "CSV", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string out = UniqueTempPath("out");
        const std::string link = UniqueTempPath("port");
        BackgroundSimulator sim(link, Options({"--address", "1"}));
        ProcessSetup setup;
        setup.args = {TRIVELON_PATH, "--port", link, "-a", "1", "--watch", "0", "--count", "20", c.option, "-"};
        setup.stdoutFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errors[2];
        ASSERT_EQ(0, pipe(errors));  // a pipe: the file size limit would cut a file of messages too
        setup.stderrFd = errors[1];
        setup.ignoredSignals = {SIGXFSZ};
        setup.fileSizeLimit = 1024;
        const pid_t pid = StartProcess(setup);
        close(setup.stdoutFd);
        close(errors[1]);
        ProcessEnd end;
        ASSERT_TRUE(WaitProcess(pid, 60, end));
        std::string err;
        char bytes[4096];
        for (ssize_t n; (n = read(errors[0], bytes, sizeof bytes)) > 0;) err.append(bytes, static_cast<size_t>(n));
        close(errors[0]);
        const std::string text = ReadFile(out);
        EXPECT_EQ(1, end.exitCode) << err;
        ASSERT_FALSE(text.empty());
        EXPECT_LE(text.size(), 1024u);
        EXPECT_EQ('\n', text.back()) << "whole lines only: " << text;
        const int written = static_cast<int>(CountLines(text)) - c.headerLines;
        const std::string file = std::string(" ") + c.log + " -";
        EXPECT_NE(std::string::npos,
                  err.find(ErrorText("не удаётся записать строку в файл" + file + ": " + std::strerror(EFBIG) +
                                     "; запись будет повторяться каждый цикл")))
            << err;
        EXPECT_NE(std::string::npos, err.find(ErrorText("строк, не записанных в файл" + file + ": " +
                                                        std::to_string(20 - written))))
            << err;
        EXPECT_EQ(std::string::npos, err.find("читать")) << err;
        std::remove(out.c_str());
    }
}

// A log that cannot be opened is a usage error before the line is asked anything.
TEST(Streams, ALogThatCannotBeOpenedTouchesNoPort) {
    const std::string missing = "/nonexistent/trivelon-dir/readings";
    const struct {
        const char* option;
        const char* problem;
    } cases[] = {
        {"--jsonl", "не удаётся открыть файл JSON Lines для записи: "},
        {"--influx", "не удаётся открыть файл протокола InfluxDB для записи: "},
    };
    for (const auto& c : cases) {
        Launch launch;
        launch.programArgs = {"-a", "1", "--watch", "0", "--count", "1", c.option, missing};
        const Outcome run = WithSimulator(Options({"--address", "1"}), false, launch);
        EXPECT_EQ(2, run.exitCode) << c.option;
        EXPECT_EQ(0u, run.err.find(Cp866(std::string("trivelon: ") + c.problem) + missing + " (" +
                                   std::strerror(ENOENT) + ")"))
            << run.err;
        EXPECT_TRUE(run.requests.empty()) << c.option << ": no port is touched";
    }
}
