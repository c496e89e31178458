// The simulated instrument: how it reads requests off the line and what it answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "link/frame.h"
#include "sim/instrument.h"
#include "tests/process.h"
#include "tests/pty_instrument.h"

namespace {

Bytes Answer(const InstrumentModel& model, const Bytes& requestFrame) {
    Request request;
    int used = 0;
    EXPECT_EQ(ParseResult::Complete, ParseRequest(requestFrame.data(), static_cast<int>(requestFrame.size()), request, used));
    unsigned char out[SIM_MAX_JUNK + SIM_MAX_FRAME];
    const int n = ReplyTo(model, request, out);
    return Bytes(out, out + n);
}

}  // namespace

TEST(SimParser, FindsRequestsAndSkipsWhatIsNone) {
    const Bytes request{0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15};
    struct Case { const char* what; Bytes bytes; ParseResult result; int used; };
    const Case cases[] = {
        {"whole request", request, ParseResult::Complete, 8},
        {"request and more", {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15, 0x00}, ParseResult::Complete, 8},
        {"half a request", {0x00, 0x01, 0x04, 0x00, 0x10}, ParseResult::NeedMore, 0},
        {"nothing", {}, ParseResult::NeedMore, 0},
        {"not a start byte", {0x41, 0x00}, ParseResult::Garbage, 1},
        {"bad checksum", {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x16}, ParseResult::Garbage, 1},
        {"length field below 4", {0x00, 0x01, 0x03, 0x00, 0x10, 0x00, 0x00}, ParseResult::Garbage, 1},
        {"length field too large", {0x00, 0x01, 0xFF, 0xFF}, ParseResult::Garbage, 1},
    };
    for (const Case& c : cases) {
        Request parsed;
        int used = -1;
        EXPECT_EQ(c.result, ParseRequest(c.bytes.data(), static_cast<int>(c.bytes.size()), parsed, used)) << c.what;
        EXPECT_EQ(c.used, used) << c.what;
    }
}

TEST(SimInstrument, AnswersAsAnInstrument) {
    InstrumentModel model;
    InitModel(model);
    model.answers[7] = true;
    model.nameLength = 2;
    std::memcpy(model.name, "pH", 2);
    model.temperatureBits = 0x41C80000;
    model.errors[model.errorCount++] = ErrorRule{7, 0x10, 0x30, 4};

    EXPECT_EQ(WithChecksum({0x00, 0x07, 0x06, 0x00, 0x10, 0x00, 0x00, 'p', 'H'}),
              Answer(model, WithChecksum({0x00, 0x07, 0x04, 0x00, 0x10, 0x00, 0x00})));
    EXPECT_EQ(WithChecksum({0x00, 0x07, 0x09, 0x00, 0x10, 0xA0, 0x20, 0x00, 0x00, 0xC8, 0x41, 0x00}),
              Answer(model, WithChecksum({0x00, 0x07, 0x04, 0x00, 0x10, 0xA0, 0x20})));
    EXPECT_EQ(WithChecksum({0x00, 0x07, 0x05, 0x00, 0x40, 0x10, 0x30, 0x04}),
              Answer(model, WithChecksum({0x00, 0x07, 0x04, 0x00, 0x10, 0x10, 0x30})))
        << "the error rule for address 7";
    EXPECT_EQ(WithChecksum({0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x30, 0x9A, 0x99, 0xE9, 0x40, 0x00}),
              Answer(model, WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x30})))
        << "address 1 has no such rule";
    EXPECT_EQ(WithChecksum({0x00, 0x07, 0x05, 0x00, 0x40, 0x33, 0x44, 0x03}),
              Answer(model, WithChecksum({0x00, 0x07, 0x04, 0x00, 0x10, 0x33, 0x44})))
        << "an unknown parameter";
    EXPECT_EQ(Bytes{}, Answer(model, WithChecksum({0x00, 0x08, 0x04, 0x00, 0x10, 0x00, 0x00}))) << "nobody at 8";
}

TEST(SimInstrument, FaultsChangeOnlyTheChosenParameter) {
    InstrumentModel model;
    InitModel(model);
    model.faultZ = 0x10;
    model.faultR = 0x10;
    model.junk[0] = 0xEE;
    model.junkLength = 1;
    model.lengthField = 0x0400;
    model.shortBy = 2;
    const Bytes emf = Answer(model, WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x10}));
    ASSERT_EQ(1u + 13u - 2u, emf.size());
    EXPECT_EQ(0xEE, emf[0]);
    EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x04, 0x10, 0x10, 0x10}), Bytes(emf.begin() + 1, emf.begin() + 8));

    const Bytes px = Answer(model, WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x30}));
    EXPECT_EQ(WithChecksum({0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x30, 0x9A, 0x99, 0xE9, 0x40, 0x00}), px)
        << "pX/pH 7.3, untouched";
}

// ---- the simulator program ------------------------------------------------------------

TEST(SimProgram, MalformedUtf8InTheNameIsRefused) {
    struct Case { const char* what; std::string name; };
    const Case cases[] = {
        {"cut short by the end", "pH\xC3"},
        {"cut short by another character", "\xC3" "A"},
        {"overlong form", "\xE0\x80\x80"},
        {"not a lead byte", "\xFF"},
    };
    for (const Case& c : cases) {
        ProcessSetup setup;
        setup.args = {SIM_PATH, "--no-instrument", "--name", c.name, "--", "/bin/true"};
        const ProcessRun run = RunProcess(setup, 10);
        EXPECT_EQ(2, run.exitCode) << c.what;
        EXPECT_NE(std::string::npos, run.err.find("bad UTF-8 in --name")) << c.what << ": " << run.err;
    }
    ProcessSetup valid;
    valid.args = {SIM_PATH, "--no-instrument", "--name", "pH \xF0\x9F\x98\x80", "--", "/bin/true"};
    EXPECT_EQ(0, RunProcess(valid, 10).exitCode) << "a character the code page lacks is sent as '?'";
}

TEST(SimProgram, ADeviceThatGoesAwayEndsTheSimulator) {
    // A serial device served with --device, here a pseudo-terminal whose other side the
    // test holds and then closes, as an unplugged adapter goes away.
    struct Case { const char* what; bool midReply; };
    for (const Case c : {Case{"while idle", false}, Case{"while it writes a reply", true}}) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        int err[2];
        ASSERT_EQ(0, pipe(err));
        ProcessSetup setup;
        const std::string log = testing::TempDir() + "trivelon-sim-device-" + std::to_string(getpid()) + ".log";
        setup.args = {SIM_PATH, "--device", ptsname(master), "--baud", "0", "--delay", "100", "--log", log};
        setup.stderrFd = err[1];
        const pid_t pid = StartProcess(setup);
        close(err[1]);
        // The simulator has the device open once it has made it raw.
        termios t{};
        for (int i = 0; i < 2000 && tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) != 0; ++i) usleep(1000);
        if (c.midReply) {
            const Bytes request = WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00});
            ASSERT_EQ(8, write(master, request.data(), request.size()));
            // Once the simulator has read it, it waits 100 ms before it writes the reply.
            std::string logged;
            for (int i = 0; i < 2000 && logged.find("request") == std::string::npos; ++i) {
                usleep(1000);
                std::ifstream in(log);
                logged.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            ASSERT_NE(std::string::npos, logged.find("request"));
        }
        close(master);
        ProcessEnd end;
        EXPECT_TRUE(WaitProcess(pid, 10, end)) << c.what << ": the simulator went on forever";
        EXPECT_EQ(1, end.exitCode) << c.what;
        char message[512] = {};
        const ssize_t n = read(err[0], message, sizeof message - 1);
        close(err[0]);
        EXPECT_GT(n, 0) << c.what << ": says why";
        std::remove(log.c_str());
    }
}

namespace {

// Connects to tcp://HOST:PORT on the loopback; -1 when nothing listens.
int ConnectTo(const std::string& url) {
    const size_t colon = url.rfind(':');
    const std::string host = url.substr(6, colon - 6);
    const bool v6 = host.front() == '[';
    sockaddr_storage address{};
    socklen_t length;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a->sin6_addr);
        a->sin6_port = htons(static_cast<uint16_t>(std::stoi(url.substr(colon + 1))));
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        a->sin_port = htons(static_cast<uint16_t>(std::stoi(url.substr(colon + 1))));
        length = sizeof *a;
    }
    const int fd = socket(address.ss_family, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a request and reads what comes back within 2 s, until `expected` bytes or the end.
Bytes Ask(int fd, const Bytes& request, size_t expected) {
    EXPECT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    Bytes reply;
    while (reply.size() < expected) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) break;
        unsigned char bytes[64];
        const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
        if (n <= 0) break;
        reply.insert(reply.end(), bytes, bytes + n);
    }
    return reply;
}

}  // namespace

TEST(SimProgram, ServesTcpOneClientAfterAnotherAndAHangUpStopsIt) {
    for (const char* listen : {"127.0.0.1:0", "[::1]:0"}) {
        int out[2];
        ASSERT_EQ(0, pipe(out));
        ProcessSetup setup;
        setup.args = {SIM_PATH, "--tcp", listen, "--baud", "0", "--address", "1", "--name", "pH1",
                     "--fault-param", "10,10", "--hangup-after", "6"};
        setup.stdoutFd = out[1];
        const pid_t pid = StartProcess(setup);
        close(out[1]);
        std::string url;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') url += c;
        close(out[0]);
        const std::string prefix = std::string("tcp://") + (listen[0] == '[' ? "[::1]:" : "127.0.0.1:");
        ASSERT_EQ(0u, url.find(prefix)) << url;

        const Bytes nameRequest = WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00});
        const Bytes nameReply = WithChecksum({0x00, 0x01, 0x07, 0x00, 0x10, 0x00, 0x00, 'p', 'H', '1'});
        for (int client = 0; client < 2; ++client) {  // one after the other
            const int fd = ConnectTo(url);
            ASSERT_GE(fd, 0) << url;
            EXPECT_EQ(nameReply, Ask(fd, nameRequest, nameReply.size())) << url << " client " << client;
            close(fd);
        }
        // The hang-up: six bytes of the EMF reply, then the connection and the listener close.
        const int fd = ConnectTo(url);
        ASSERT_GE(fd, 0);
        const Bytes cut = Ask(fd, WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x10}), 64);
        EXPECT_EQ(6u, cut.size()) << url;
        close(fd);
        EXPECT_EQ(-1, ConnectTo(url)) << url << ": nothing listens after a hang-up";
        kill(pid, SIGTERM);
        ProcessEnd end;
        EXPECT_TRUE(WaitProcess(pid, 10, end));
    }
}

TEST(SimProgram, TcpGoesWithNeitherALinkNorADevice) {
    for (const char* other : {"--link", "--device"}) {
        ProcessSetup setup;
        setup.args = {SIM_PATH, "--tcp", "0", other, "/tmp/x", "--", "/bin/true"};
        EXPECT_EQ(2, RunProcess(setup, 10).exitCode) << other;
    }
}

namespace {

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SimProgram, LinkReplacesOnlyAnOldLink) {
    // What --link finds at its path. A file stands for the user's own data, which a mistyped
    // path must not cost; an old link (left by a run that was killed) is replaced, and the
    // file an old link points to is not touched either.
    enum class There { File, LinkToNothing, LinkToFile };
    struct Case { const char* what; There there; int exitCode; };
    const Case cases[] = {
        {"a regular file", There::File, 2},
        {"an old link to nothing", There::LinkToNothing, 0},
        {"an old link to a file", There::LinkToFile, 0},
    };
    const std::string data("keep me\r\n\x00\x9D\xFF", 12);
    for (const Case& c : cases) {
        const std::string base = testing::TempDir() + "trivelon-sim-link-" + std::to_string(getpid());
        const std::string path = base + ".port";
        const std::string file = base + ".data";
        std::ofstream(file, std::ios::binary) << data;
        const int made = c.there == There::File            ? std::rename(file.c_str(), path.c_str())
                         : c.there == There::LinkToNothing ? symlink("/nonexistent/trivelon-old-pty", path.c_str())
                                                           : symlink(file.c_str(), path.c_str());
        ASSERT_EQ(0, made) << c.what;

        ProcessSetup setup;
        // The command succeeds only when the link leads to a terminal device.
        setup.args = {SIM_PATH, "--no-instrument", "--link", path, "--", "/bin/sh", "-c", "test -c \"$TRIVELON_COM1\""};
        const ProcessRun run = RunProcess(setup, 10);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.what << ": " << run.err;
        if (c.there == There::File) {
            EXPECT_NE(std::string::npos, run.err.find(path)) << c.what << ": names the path: " << run.err;
            EXPECT_EQ(data, FileText(path)) << c.what << ": the file survives, byte for byte";
        } else {
            struct stat left {};
            EXPECT_NE(0, lstat(path.c_str(), &left)) << c.what << ": the link goes with the simulator";
        }
        if (c.there == There::LinkToFile) {
            EXPECT_EQ(data, FileText(file)) << c.what << ": the old link's file survives";
        }
        std::remove(path.c_str());
        std::remove(file.c_str());
    }
}
