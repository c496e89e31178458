// --serve against an attacker on the lab network, here the loopback: 127.0.0.x are as many
// computers to the server. No request multiplies an answer; the program ends within half a
// second whatever its clients do; the server's threads run below the watch however the program
// was niced; clients cannot take the descriptors the watch needs. The clients' turns, the Host
// and requests sent together: serve_attack_clients_test.cpp.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serve/connections.h"
#include "tests/schedule.h"
#include "tests/serve_support.h"

using consumers::HttpAnswer;
using namespace serve_support;

// Ranges that each ask for the whole answer, some malformed, on the longest answer and on the
// page's script, by GET and HEAD, from clients that read slowly: every answer is whole and
// single (or a refusal), and the program's peak memory stays near what it was idle.
TEST(ServeAttack, RangesMultiplyNoAnswer) {
    Watched w(FastWatch());
    ASSERT_GT(w.Port(), 0) << w.Output() << w.Errors();
    ASSERT_TRUE(HistoryOf(w.Port(), 100000)) << "no history to ask for";
    const std::string script = HttpFrom(w.Port(), "127.0.0.1", "/page.js").body;
    ASSERT_GT(script.size(), 1000u);
    for (int i = 0; i < 5; ++i) HttpFrom(w.Port(), "127.0.0.1", "/api/readings?since=0");
    const long idle = PeakResidentKiB(w.Pid());
    ASSERT_GT(idle, 0);

    std::string malformed = "bytes=";
    for (int i = 0; i < 4000; ++i) malformed += "-,";
    malformed += "0-";
    struct Asked {
        std::string request;
        bool head;
    };
    const std::string many = "Range: " + WholeRanges(2000) + "\r\n";
    const std::vector<Asked> asked = {
        {Request("/api/readings?since=0", many), false}, {Request("/api/readings?since=0", many), false},
        {Request("/api/readings?since=0", "Range: " + malformed + "\r\n"), false},
        {Request("/page.js", many), false},
        {Request("/api/readings?since=0", many, "HEAD"), true}, {Request("/page.js", many, "HEAD"), true},
        {Request("/api/readings?since=0", many), false}, {Request("/page.js", many), false},
    };
    std::vector<int> sockets;
    for (size_t i = 0; i < asked.size(); ++i) {
        sockets.push_back(ConnectFrom(w.Port(), Address(0, 11 + static_cast<int>(i)).c_str(), 4096));
        ASSERT_GE(sockets.back(), 0);
        ASSERT_TRUE(SendAll(sockets.back(), asked[i].request + "GET /api/latest HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    }
    // Slow readers: a little of each answer now and then, for two seconds.
    std::vector<std::string> got(asked.size());
    for (int round = 0; round < 40; ++round) {
        for (size_t i = 0; i < sockets.size(); ++i) {
            char bytes[1024];
            const ssize_t n = recv(sockets[i], bytes, sizeof bytes, MSG_DONTWAIT);
            if (n > 0) got[i].append(bytes, static_cast<size_t>(n));
        }
        usleep(50 * 1000);
    }
    for (size_t i = 0; i < sockets.size(); ++i) {
        got[i] += ReadToEnd(sockets[i], 20);
        close(sockets[i]);
    }
    const long peak = PeakResidentKiB(w.Pid());
    std::printf("peak resident: %ld KiB idle, %ld KiB after the ranges\n", idle, peak);
    EXPECT_LT(peak, 2 * idle + 16 * 1024) << "idle " << idle << " KiB";

    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(asked[i].request.substr(0, 40));
        const std::vector<Answer> answers = SplitAnswers(got[i], {asked[i].head, false});
        ASSERT_FALSE(answers.empty()) << got[i].substr(0, 200);
        const Answer& a = answers[0];
        if (asked[i].request.find("Range: bytes=-,") != std::string::npos) {
            EXPECT_TRUE(a.status == 416 || a.status == 200) << a.head;  // malformed: refused, or ignored
            continue;
        }
        EXPECT_EQ(200, a.status) << a.head;
        EXPECT_EQ(std::string::npos, a.head.find("multipart/byteranges")) << a.head;
        if (asked[i].request.find("/page.js") != std::string::npos) {
            if (!asked[i].head) {
                EXPECT_TRUE(a.body == script) << "not the whole script, once";
            }
            EXPECT_NE(std::string::npos, a.head.find("\r\nContent-Length: " + std::to_string(script.size()) + "\r\n"));
        } else if (!asked[i].head) {
            EXPECT_EQ(0u, a.body.find("{\"first\":")) << a.body.substr(0, 100);
            EXPECT_LT(a.body.size(), 4u * 1024 * 1024);
        }
        // HEAD: the headers alone, the next answer right after them.
        ASSERT_EQ(2u, answers.size()) << got[i].substr(0, 300);
        EXPECT_EQ(200, answers[1].status);
    }
}

// Clients that keep reading, each from an address of its own so that every worker is writing
// to one: each asks for the longest answer a hundred times in one write (with ranges, which
// once made each answer hundreds of times longer), and reads 64 KiB every 20 ms, so every write
// of the server makes progress and only the end can stop it. The end of the watch (SIGTERM)
// ends the program within half a second.
TEST(ServeAttack, TheEndWithinHalfASecondWhateverClientsDo) {
    constexpr int kReaders = 8;
    double seconds = 0, late = 0;
    ProcessEnd end;
    bool reading = false;
    const bool kept = KeptSchedule("the end with slow readers", [&] {
        Watched w(FastWatch());
        if (w.Port() <= 0 || !HistoryOf(w.Port(), 100000)) return true;  // judged below
        std::string asked;
        for (int i = 0; i < 100; ++i) asked += Request("/api/readings?since=0", "Range: " + WholeRanges(200) + "\r\n");
        std::vector<int> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.push_back(ConnectFrom(w.Port(), Address(0, 21 + i).c_str()));
            SendAll(readers.back(), asked);
        }
        std::atomic<bool> stop{false};
        std::vector<std::atomic<size_t>> got(kReaders);
        std::thread slow([&] {
            while (!stop) {
                for (int i = 0; i < kReaders; ++i) {
                    static char bytes[65536];
                    const ssize_t n = recv(readers[i], bytes, sizeof bytes, MSG_DONTWAIT);
                    if (n > 0) got[i] += static_cast<size_t>(n);
                }
                usleep(20 * 1000);
            }
        });
        // Every reader's answers begun.
        reading = false;
        for (const Clock::time_point start = Clock::now(); !reading && SecondsSince(start) < 10; usleep(10 * 1000)) {
            reading = true;
            for (int i = 0; i < kReaders; ++i) reading = reading && got[i] > 0;
        }
        usleep(300 * 1000);
        MachineWatch machine;
        seconds = w.End(SIGTERM, end);
        late = machine.Finish();
        stop = true;
        slow.join();
        for (const int s : readers) close(s);
        std::printf("try: the program ended %.3f s after SIGTERM; machine late %.1f ms\n", seconds, late * 1000);
        return late <= kMachineLateLimit;
    });
    if (!kept) return;
    ASSERT_TRUE(reading) << "not every reader was being answered";
    EXPECT_TRUE(end.exitCode == 0 || end.exitCode == 1) << "ended by itself, not killed: " << end.exitCode;
    EXPECT_LE(seconds, 0.5);
}

// Under nice -n 19, and as an ordinary user, every server thread is in the idle class (below
// any nice value) while the watch's own thread keeps the process's nice; the page is served.
TEST(ServeAttack, ServerThreadsRunBelowTheWatchHoweverItWasNiced) {
    if (access("/usr/bin/nice", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/nice";
    struct Case {
        std::string who;
        std::vector<std::string> prefix;
        bool everyoneMayWrite;
    };
    std::vector<Case> cases = {{"nice -n 19", {"/usr/bin/nice", "-n", "19"}, false}};
    if (geteuid() != 0) {
        cases[0].who += ", an ordinary user";  // this test's own user is one
    } else if (access("/usr/bin/setpriv", X_OK) == 0) {
        cases.push_back({"nobody, nice -n 19",
                         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/nice", "-n", "19"},
                         true});
    } else {
        std::printf("as an ordinary user: not run (root, and no /usr/bin/setpriv to become one)\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        Watched::Setup setup;
        setup.prefix = c.prefix;
        setup.everyoneMayWrite = c.everyoneMayWrite;
        Watched w(setup);
        ASSERT_GT(w.Port(), 0) << w.Output() << w.Errors();
        HttpAnswer latest;
        for (const Clock::time_point start = Clock::now(); SecondsSince(start) < 20 && latest.body.size() < 10; usleep(50 * 1000))
            latest = HttpFrom(w.Port(), "127.0.0.1", "/api/latest");
        EXPECT_EQ(200, latest.status) << "the page is served";
        // The server's threads by their names; any other (a sanitizer's own) is none of its.
        const std::vector<ThreadSchedule> threads = Threads(w.Pid());
        int server = 0;
        for (const ThreadSchedule& t : threads) {
            if (t.tid == w.Pid()) {
                EXPECT_EQ(0, t.policy) << "the watch's thread: the ordinary class";
                EXPECT_EQ(19, t.nice) << "the watch's thread keeps the process's nice";
            } else if (t.name.compare(0, 6, "serve-") == 0) {
                ++server;
                EXPECT_EQ(5, t.policy) << t.name << " " << t.tid << " (nice " << t.nice << ") is not in the idle class";
            }
        }
        EXPECT_EQ(SERVE_WORKERS + 2, server) << "the poller, the workers, the keeper";
        EXPECT_EQ("", w.Errors()) << "the system let every thread lower itself";
    }
}

// Few descriptors allowed (ulimit -n 48): the server takes fewer connections and leaves the
// watch what it needs (its port is opened for each exchange), so clients cannot make it fail;
// those refused are told so at once, and the server goes on.
TEST(ServeAttack, FewDescriptorsTheWatchKeepsItsOwn) {
    Watched::Setup setup;
    setup.prefix = {"/bin/sh", "-c", "ulimit -n 48 && exec \"$0\" \"$@\""};
    Watched w(setup);
    ASSERT_GT(w.Port(), 0) << w.Output() << w.Errors();
    ASSERT_TRUE(HistoryOf(w.Port(), 10));
    std::vector<int> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(ConnectFrom(w.Port(), Address(5, 1 + i).c_str()));
        SendAll(many.back(), Request("/api/latest", "Connection: close\r\n"));
    }
    int answered = 0, refused = 0;
    for (const int s : many) {
        const std::string text = ReadToEnd(s, 0.5);
        answered += text.compare(0, 12, "HTTP/1.1 200") == 0;
        refused += text.compare(0, 12, "HTTP/1.1 503") == 0;
    }
    usleep(500 * 1000);  // two of the watch's cycles meanwhile, each opening its port
    for (const int s : many) close(s);
    EXPECT_GT(answered, 0);
    EXPECT_EQ(40, answered + refused);
    HttpAnswer after;
    for (const Clock::time_point start = Clock::now(); SecondsSince(start) < 10 && after.status != 200; usleep(50 * 1000))
        after = HttpFrom(w.Port(), "127.0.6.1", "/api/latest");
    EXPECT_EQ(200, after.status);
    ProcessEnd end;
    w.End(SIGINT, end);
    const std::string output = w.Output();
    EXPECT_EQ(0, end.exitCode) << "a reading failed: " << output.substr(output.size() > 600 ? output.size() - 600 : 0);
    EXPECT_EQ("", w.Errors());
}

// A system that will not start the server's threads (too little memory for their stacks): the
// program says so in one line and ends with status 1 before the instrument's port is touched;
// it was aborted by an exception nothing caught.
TEST(ServeAttack, NoThreadsForTheServerIsSaid) {
    const std::string limited = "ulimit -v 70000 && exec \"$0\" \"$@\"";
    ProcessSetup check;
    check.args = {"/bin/sh", "-c", limited, TRIVELON_PATH, "--version"};
    if (RunProcess(check, 30).exitCode != 0) GTEST_SKIP() << "this build does not run in 70 MB of address space (a sanitizer's)";
    ProcessSetup setup;
    setup.args = {"/bin/sh", "-c", limited, TRIVELON_PATH, "--port", "/nonexistent/port-never-opened",
                  "--address", "1", "--watch", "1", "--count", "1", "--serve", "0"};
    const ProcessRun run = RunProcess(setup, 30);
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_EQ(Cp866("trivelon: не удаётся открыть страницу наблюдения: система не даёт запустить её потоки (не "
                    "хватает памяти или потоков)\r\n"),
              run.err);
    EXPECT_EQ(std::string::npos, run.out.find("/nonexistent")) << "the port was touched: " << run.out;
}
