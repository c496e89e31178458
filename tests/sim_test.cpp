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

#include <cmath>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "link/frame.h"
#include "sim/instrument.h"
#include "sim/network.h"
#include "tests/process.h"
#include "tests/pty_instrument.h"
#include "tests/schedule.h"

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

// A reply that keeps the line as busy as its length field says, from one instrument of several.
TEST(SimInstrument, FillToLengthSendsTheDeclaredBodyAtTheFaultsAddressOnly) {
    InstrumentModel model;
    InitModel(model);
    model.answers[0] = true;
    model.faultAddress = 0;
    model.faultZ = 0x00;
    model.faultR = 0x00;
    model.lengthField = 1024;
    model.fillToLength = true;
    const Bytes filled = Answer(model, WithChecksum({0x00, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00}));
    ASSERT_EQ(1024u + 4u, filled.size()) << "the head and the 1024 bytes its length field declares";
    EXPECT_EQ((Bytes{0x00, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00}), Bytes(filled.begin(), filled.begin() + 7));
    EXPECT_EQ(Bytes(1028u - 18u, 0x55), Bytes(filled.begin() + 18, filled.end())) << "after the name and its checksum";

    const Bytes other = Answer(model, WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00}));
    EXPECT_EQ(18u, other.size()) << "address 1 answers the same parameter as it is";
    EXPECT_EQ(0x0E, other[2]);

    model.lengthField = 0xFFFF;
    EXPECT_EQ(static_cast<size_t>(SIM_MAX_FRAME), Answer(model, WithChecksum({0x00, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00})).size())
        << "never beyond the largest frame";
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

// ---- the network between a device server and its client ------------------------------

namespace {

std::string PieceText(const NetPiece& p) {
    return "{" + std::to_string(p.offset) + ", " + std::to_string(p.length) + ", ready " + std::to_string(p.readyMicros) +
           ", due " + std::to_string(p.dueMicros) + ", send " + std::to_string(p.sendMicros) + "}";
}

std::string ScheduleText(const std::vector<NetPiece>& pieces) {
    std::string text;
    for (const NetPiece& p : pieces) text += PieceText(p) + " ";
    return text;
}

}  // namespace

TEST(SimNetwork, CutsEachReplyInPiecesThatGoTheDelayAfterTheyAreReady) {
    // Without jitter a piece is due the delay after its last byte would have gone, and goes then.
    struct Expected { int offset; int length; long long readyMicros; long long sendMicros; };
    struct Case {
        const char* what;
        NetworkManners net;
        int count;
        long long firstByteMicros;
        long long byteMicros;
        std::vector<Expected> pieces;
    };
    const Case cases[] = {
        {"the whole reply in one piece", {30, 0, 0}, 18, 0, 0, {{0, 18, 0, 30000}}},
        {"the whole reply, ready with its last byte", {10, 0, 0}, 5, 0, 2000, {{0, 5, 8000, 18000}}},
        {"1-byte pieces all ready at once", {30, 0, 1}, 3, 500, 0, {{0, 1, 500, 30500}, {1, 1, 500, 30500}, {2, 1, 500, 30500}}},
        {"1-byte pieces at the line's pace", {1, 0, 1}, 3, 0, 1041, {{0, 1, 0, 1000}, {1, 1, 1041, 2041}, {2, 1, 2082, 3082}}},
        {"4-byte pieces, the last shorter", {5, 0, 4}, 10, 100, 1000,
         {{0, 4, 3100, 8100}, {4, 4, 7100, 12100}, {8, 2, 9100, 14100}}},
        {"pieces that divide the reply", {0, 0, 4}, 8, 0, 0, {{0, 4, 0, 0}, {4, 4, 0, 0}}},
        {"a piece longer than the reply", {0, 0, 1032}, 5, 7, 3, {{0, 5, 19, 19}}},
        {"the longest delay", {10000, 0, 2}, 3, 0, 0, {{0, 2, 0, 10000000}, {2, 1, 0, 10000000}}},
        {"nothing to send", {30, 0, 1}, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        std::mt19937_64 random(1);
        const std::vector<NetPiece> pieces = ScheduleReply(c.net, c.count, c.firstByteMicros, c.byteMicros, random);
        ASSERT_EQ(c.pieces.size(), pieces.size()) << c.what << ": " << ScheduleText(pieces);
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Expected& e = c.pieces[i];
            const NetPiece& p = pieces[i];
            EXPECT_EQ(e.offset, p.offset) << c.what << ", piece " << i;
            EXPECT_EQ(e.length, p.length) << c.what << ", piece " << i;
            EXPECT_EQ(e.readyMicros, p.readyMicros) << c.what << ", piece " << i;
            EXPECT_EQ(e.sendMicros, p.dueMicros) << c.what << ", piece " << i << ": no jitter";
            EXPECT_EQ(e.sendMicros, p.sendMicros) << c.what << ", piece " << i;
        }
    }
}

TEST(SimNetwork, JitterStaysInItsBoundsAndNoPieceOvertakesAnother) {
    struct Case { const char* what; NetworkManners net; int count; long long byteMicros; };
    const Case cases[] = {
        {"1-byte pieces all ready at once", {7, 20, 1}, 1032, 0},
        {"3-byte pieces at 9600 baud", {0, 5, 3}, 1000, 1041},
        {"pieces further apart than the jitter", {30, 1, 2}, 400, 5000},
        {"the most jitter, no delay", {0, 10000, 1}, 500, 0},
    };
    const long long first = 1000;
    for (const Case& c : cases) {
        std::mt19937_64 random(12345);
        const std::vector<NetPiece> pieces = ScheduleReply(c.net, c.count, first, c.byteMicros, random);
        const long long most = c.net.jitterMs * 1000LL;
        long long least = most;
        long long greatest = 0;
        int next = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const NetPiece& p = pieces[i];
            const std::string where = std::string(c.what) + ", piece " + std::to_string(i) + " " + PieceText(p);
            ASSERT_EQ(next, p.offset) << where;
            ASSERT_EQ(std::min(c.net.pieceBytes, c.count - p.offset), p.length) << where;
            next += p.length;
            EXPECT_EQ(first + (p.offset + p.length - 1) * c.byteMicros, p.readyMicros) << where;
            const long long jitter = p.dueMicros - p.readyMicros - c.net.delayMs * 1000LL;
            EXPECT_GE(jitter, 0) << where;
            EXPECT_LE(jitter, most) << where;
            least = std::min(least, jitter);
            greatest = std::max(greatest, jitter);
            // TCP keeps order: a piece goes when due, or when the one before it went if later.
            const long long expectedSend = i == 0 ? p.dueMicros : std::max(p.dueMicros, pieces[i - 1].sendMicros);
            EXPECT_EQ(expectedSend, p.sendMicros) << where;
        }
        EXPECT_EQ(c.count, next) << c.what << ": every byte in exactly one piece";
        // Hundreds of uniform draws come near both ends of the range.
        EXPECT_LT(least, most / 10) << c.what;
        EXPECT_GT(greatest, most - most / 10) << c.what;
    }
}

TEST(SimNetwork, ASeedRepeatsItsSchedule) {
    const NetworkManners net{30, 50, 1};
    for (const unsigned long seed : {0UL, 1UL, 4294967295UL}) {
        std::mt19937_64 once(seed), again(seed), other(seed + 1);
        const std::vector<NetPiece> a = ScheduleReply(net, 100, 0, 1041, once);
        const std::vector<NetPiece> b = ScheduleReply(net, 100, 0, 1041, again);
        const std::vector<NetPiece> c = ScheduleReply(net, 100, 0, 1041, other);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(a.size(), c.size());
        bool differs = false;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].dueMicros, b[i].dueMicros) << "seed " << seed << ", piece " << i;
            EXPECT_EQ(a[i].sendMicros, b[i].sendMicros) << "seed " << seed << ", piece " << i;
            differs = differs || a[i].dueMicros != c[i].dueMicros;
        }
        EXPECT_TRUE(differs) << "seeds " << seed << " and " << seed + 1 << " gave the same jitter";
    }
}

TEST(SimProgram, NetworkOptionsGoOnlyWithTcpAndInRange) {
    struct Case { const char* what; std::vector<std::string> args; int exitCode; const char* named; };
    const Case cases[] = {
        {"--net-delay on a pseudo-terminal", {"--net-delay", "30"}, 2, "--net-delay"},
        {"--net-jitter on a pseudo-terminal with a link", {"--link", "/nonexistent/trivelon-sim-link", "--net-jitter", "5"}, 2,
         "--net-jitter"},
        {"--net-piece on a device", {"--device", "/nonexistent/trivelon-sim-device", "--net-piece", "1"}, 2, "--net-piece"},
        {"--net-seed on a pseudo-terminal", {"--net-seed", "1"}, 2, "--net-seed"},
        {"a delay over 10 s", {"--tcp", "127.0.0.1:0", "--net-delay", "10001"}, 2, "--net-delay"},
        {"a negative delay", {"--tcp", "127.0.0.1:0", "--net-delay", "-1"}, 2, "--net-delay"},
        {"a delay that is no number", {"--tcp", "127.0.0.1:0", "--net-delay", "30ms"}, 2, "--net-delay"},
        {"a jitter over 10 s", {"--tcp", "127.0.0.1:0", "--net-jitter", "10001"}, 2, "--net-jitter"},
        {"a negative jitter", {"--tcp", "127.0.0.1:0", "--net-jitter", "-1"}, 2, "--net-jitter"},
        {"pieces of no bytes", {"--tcp", "127.0.0.1:0", "--net-piece", "0"}, 2, "--net-piece"},
        {"pieces longer than the longest reply", {"--tcp", "127.0.0.1:0", "--net-piece", "1033"}, 2, "--net-piece"},
        {"a seed over 32 bits", {"--tcp", "127.0.0.1:0", "--net-seed", "4294967296"}, 2, "--net-seed"},
        {"a negative seed", {"--tcp", "127.0.0.1:0", "--net-seed", "-1"}, 2, "--net-seed"},
        {"the lowest values", {"--tcp", "127.0.0.1:0", "--net-delay", "0", "--net-jitter", "0", "--net-piece", "1", "--net-seed", "0"},
         0, nullptr},
        {"the highest values",
         {"--tcp", "127.0.0.1:0", "--net-delay", "10000", "--net-jitter", "10000", "--net-piece", "1032", "--net-seed",
          "4294967295"},
         0, nullptr},
    };
    for (const Case& c : cases) {
        ProcessSetup setup;
        setup.args = {SIM_PATH, "--no-instrument"};
        setup.args.insert(setup.args.end(), c.args.begin(), c.args.end());
        setup.args.insert(setup.args.end(), {"--", "/bin/true"});
        const ProcessRun run = RunProcess(setup, 10);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.what << ": " << run.err;
        if (c.named != nullptr) {
            EXPECT_NE(std::string::npos, run.err.find(c.named)) << c.what << ": names the option: " << run.err;
        }
    }
}

namespace {

// A simulator behind a TCP port on the loopback, its log kept for the test to read.
struct TcpSimulator {
    pid_t pid = -1;
    std::string url;
    std::string log;
};

TcpSimulator StartTcpSimulator(const std::vector<std::string>& args) {
    static int count = 0;
    TcpSimulator sim;
    sim.log = testing::TempDir() + "trivelon-sim-net-" + std::to_string(getpid()) + "-" + std::to_string(count++) + ".log";
    int out[2];
    if (pipe(out) != 0) return sim;
    ProcessSetup setup;
    setup.args = {SIM_PATH, "--tcp", "127.0.0.1:0", "--log", sim.log};
    setup.args.insert(setup.args.end(), args.begin(), args.end());
    setup.stdoutFd = out[1];
    sim.pid = StartProcess(setup);
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') sim.url += c;
    close(out[0]);
    return sim;
}

// Stops the simulator and returns its log.
std::string StopTcpSimulator(const TcpSimulator& sim) {
    kill(sim.pid, SIGTERM);
    ProcessEnd end;
    EXPECT_TRUE(WaitProcess(sim.pid, 10, end));
    const std::string text = FileText(sim.log);
    std::remove(sim.log.c_str());
    return text;
}

// How many lines of the log start with `what`.
int LogLines(const std::string& log, const std::string& what) {
    std::istringstream lines(log);
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line.rfind(what, 0) == 0;
    return n;
}

// Waits up to limitSeconds for the log to have `lines` lines starting with `what`.
bool WaitForLog(const std::string& path, const std::string& what, int lines, double limitSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (LogLines(FileText(path), what) < lines) {
        if (std::chrono::steady_clock::now() > until) return false;
        usleep(2000);
    }
    return true;
}

struct Arrival {
    double ms;     // after the request was sent
    size_t total;  // bytes received by then
};

struct NetExchange {
    Bytes reply;
    std::vector<Arrival> arrivals;
    bool closed = false;  // the simulator ended the connection before `expected` bytes
    bool late = false;    // the simulator did not keep its schedule
};

// Sends the request through a simulator started with `args` and notes when each read of
// the reply came, until `expected` bytes, the end of the connection or 3 s of silence.
NetExchange ExchangeThroughNetwork(const std::vector<std::string>& args, const Bytes& request, size_t expected) {
    NetExchange run;
    const TcpSimulator sim = StartTcpSimulator(args);
    const int fd = ConnectTo(sim.url);
    EXPECT_GE(fd, 0) << sim.url;
    if (fd >= 0) {
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
        while (run.reply.size() < expected) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) != 1) break;
            unsigned char bytes[64];
            const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
            const std::chrono::duration<double, std::milli> after = std::chrono::steady_clock::now() - sent;
            if (n <= 0) {
                run.closed = true;
                break;
            }
            run.reply.insert(run.reply.end(), bytes, bytes + n);
            run.arrivals.push_back({after.count(), run.reply.size()});
        }
        close(fd);
    }
    run.late = StopTcpSimulator(sim).find("\nlate ") != std::string::npos;
    return run;
}

}  // namespace

TEST(SimProgram, RepliesCrossTheNetworkInPiecesAfterItsDelay) {
    // Times in ms from the rules: byte b goes when the last byte of its piece would have
    // gone without the network (after the fault delay, the request's wire time at --baud
    // and a step a byte), plus the network's delay. Checks keep 5 ms below those times
    // (the request was sent before the simulator read it) and ask of the spread between
    // the first and the last read only half of what the schedule puts between them.
    const Bytes request = WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00});
    const Bytes reply = WithChecksum({0x00, 0x01, 0x07, 0x00, 0x10, 0x00, 0x00, 'p', 'H', '1'});
    struct Case {
        const char* what;
        std::vector<std::string> args;  // beyond --name pH1 --net-delay 30
        int piece;                      // 0: the whole reply
        double startMs;                 // the reply's first byte without the network
        double stepMs;                  // then each next byte
        size_t through;                 // bytes sent before a hang-up, or all of them
    };
    const double byteMs1200 = 10000000 / 1200 / 1000.0;
    const Case cases[] = {
        {"the whole reply in one piece", {"--baud", "0"}, 0, 0, 0, reply.size()},
        {"1-byte pieces", {"--baud", "0", "--net-piece", "1", "--gap", "15"}, 1, 0, 15, reply.size()},
        {"4-byte pieces", {"--baud", "0", "--net-piece", "4", "--gap", "15"}, 4, 0, 15, reply.size()},
        {"1-byte pieces with jitter", {"--baud", "0", "--net-piece", "1", "--net-jitter", "40", "--net-seed", "3"}, 1, 0, 0,
         reply.size()},
        {"after a fault's delay", {"--baud", "0", "--delay", "50"}, 0, 50, 0, reply.size()},
        {"after the line's pace", {"--baud", "1200"}, 0, 9 * byteMs1200, byteMs1200, reply.size()},
        // Pieces 40 ms apart: a client that wakes up late to its first read still sees them apart.
        {"a hang-up after 6 bytes", {"--baud", "0", "--net-piece", "2", "--gap", "40", "--hangup-after", "6"}, 2, 0, 40, 6},
    };
    constexpr double kDelayMs = 30;
    constexpr double kMarginMs = 5;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--name", "pH1", "--net-delay", "30"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const size_t n = c.through;
        // The last byte of the piece that byte b travels in.
        const auto pieceEnd = [&c, n](size_t b) { return c.piece == 0 ? n - 1 : std::min((b / c.piece + 1) * c.piece, n) - 1; };
        const auto readyMs = [&c](size_t b) { return c.startMs + static_cast<double>(b) * c.stepMs; };
        NetExchange run;
        if (!KeptSchedule(c.what, [&] { return !(run = ExchangeThroughNetwork(args, request, reply.size())).late; })) return;

        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + static_cast<long>(n)), run.reply) << c.what;
        EXPECT_EQ(n < reply.size(), run.closed) << c.what << ": the connection ends with a hang-up only";
        for (const Arrival& a : run.arrivals) {
            EXPECT_TRUE(c.piece == 0 ? a.total == n : a.total % c.piece == 0 || a.total == n)
                << c.what << ": a read ended inside a piece, after byte " << a.total;
            const double earliest = readyMs(pieceEnd(a.total - 1)) + kDelayMs - kMarginMs;
            EXPECT_GE(a.ms, earliest) << c.what << ": bytes up to " << a.total << " came early";
        }
        const double spread = readyMs(pieceEnd(n - 1)) - readyMs(pieceEnd(0));
        if (spread > 0 && !run.arrivals.empty()) {
            EXPECT_GE(run.arrivals.back().ms - run.arrivals.front().ms, spread / 2)
                << c.what << ": the pieces did not come apart";
        }
    }
}

TEST(SimProgram, AClientThatGoesAwayDuringTheNetworksDelayEndsItsConnection) {
    // A reply held up 5 s by the network: its client leaves, and the next one is taken at
    // once, not when the reply would have gone; a stop does not wait for it either.
    const TcpSimulator sim = StartTcpSimulator({"--baud", "0", "--net-delay", "5000", "--net-piece", "1"});
    const Bytes request = WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00});
    const int first = ConnectTo(sim.url);
    ASSERT_GE(first, 0) << sim.url;
    ASSERT_EQ(8, send(first, request.data(), request.size(), MSG_NOSIGNAL));
    ASSERT_TRUE(WaitForLog(sim.log, "request", 1, 3)) << "the simulator never read the request";
    close(first);
    const int second = ConnectTo(sim.url);
    ASSERT_GE(second, 0) << sim.url;
    EXPECT_TRUE(WaitForLog(sim.log, "connected", 2, 2.5)) << "the next client waited for the reply to the one gone";
    ASSERT_EQ(8, send(second, request.data(), request.size(), MSG_NOSIGNAL));
    ASSERT_TRUE(WaitForLog(sim.log, "request", 2, 3)) << "the simulator never read the second request";
    kill(sim.pid, SIGTERM);
    ProcessEnd end;
    EXPECT_TRUE(WaitProcess(sim.pid, 2.5, end)) << "a stop waited for the network";
    close(second);
    std::remove(sim.log.c_str());
}

// Wandering values stay within a few per cent of their settings, move from one reading to the
// next, and differ between instruments at the same reading.
TEST(SimInstrument, WanderingValuesDriftAroundTheirSettings) {
    for (const float setting : {123.45f, 7.3f, 25.0f, -40.0f}) {
        float previous = setting;
        int moved = 0;
        for (long step = 0; step < 500; ++step) {
            const float value = Wandered(setting, 3, step);
            EXPECT_LE(std::abs(value - setting), std::abs(setting) * 0.03f) << setting << " at " << step;
            if (value != previous) ++moved;
            previous = value;
        }
        EXPECT_GT(moved, 450) << setting;
        int apart = 0;
        for (long step = 0; step < 240; ++step) apart += Wandered(setting, 5, step) != Wandered(setting, 12, step);
        EXPECT_GT(apart, 200) << "instruments 5 and 12 go their own ways";
    }
}

namespace {

struct TimedRequest {
    int address;
    double atMs;  // after the first request was sent
};

struct Received {
    unsigned char byte;
    double ms;  // after the first request was sent
};

// Sends the requests for the name at their times to a simulator started with `args`, and notes
// when each byte of the replies came, until `expected` bytes or 3 s of silence.
std::vector<Received> RequestsAtTimes(const std::vector<std::string>& args, const std::vector<TimedRequest>& requests,
                                      size_t expected, bool& late) {
    std::vector<Received> received;
    const TcpSimulator sim = StartTcpSimulator(args);
    const int fd = ConnectTo(sim.url);
    EXPECT_GE(fd, 0) << sim.url;
    if (fd >= 0) {
        const auto start = std::chrono::steady_clock::now();
        const auto msSince = [start] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        size_t sent = 0;
        while (received.size() < expected) {
            double wait = 3000;
            if (sent < requests.size()) wait = std::max(0.0, requests[sent].atMs - msSince());
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(std::ceil(wait)));
            if (ready == 0 && sent < requests.size()) {
                const Bytes request = WithChecksum({0x00, static_cast<unsigned char>(requests[sent].address), 0x04, 0x00,
                                                    0x10, 0x00, 0x00});
                EXPECT_EQ(8, send(fd, request.data(), request.size(), MSG_NOSIGNAL));
                ++sent;
                continue;
            }
            if (ready != 1) break;
            unsigned char bytes[64];
            const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
            if (n <= 0) break;
            const double at = msSince();
            for (ssize_t i = 0; i < n; ++i) received.push_back({bytes[i], at});
        }
        close(fd);
    }
    late = StopTcpSimulator(sim).find("\nlate ") != std::string::npos;
    return received;
}

Bytes NameReply(int address, const std::string& name) {
    Bytes frame{0x00, static_cast<unsigned char>(address), static_cast<unsigned char>(name.size() + 4), 0x00, 0x10, 0x00, 0x00};
    frame.insert(frame.end(), name.begin(), name.end());
    return WithChecksum(frame);
}

}  // namespace

// An instrument's turnaround, its own or every one's, delays only its replies; the simulator
// reads on meanwhile, so a slow instrument never holds up a quick one asked after it. Replies
// share one line: they go in the order they are due, and one due while another is on the line
// follows that one's last byte. Unpaced but for the last case; times keep 25 ms from the rules.
TEST(SimProgram, EachInstrumentAnswersAfterItsTurnaroundAndRepliesShareTheLine) {
    const Bytes reply7 = NameReply(7, "pH");
    const Bytes reply8 = NameReply(8, "pH");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<TimedRequest> requests;
        std::vector<Bytes> order;  // the replies as they come, one after the other
        double firstNotBeforeMs;   // the first reply's first byte not before this
        double secondNotBeforeMs;  // the second reply's first byte not before this
        double secondByMs;         // and by this
    };
    const double byteMs = 10000.0 / 9600;
    const Case cases[] = {
        {"a slow instrument and a quick one asked after it",
         {"--baud", "0", "--turnaround", "7@150"}, {{7, 0}, {8, 20}}, {reply8, reply7}, 0, 150, 1000},
        {"every instrument's turnaround, and one of its own",
         {"--baud", "0", "--turnaround", "100", "--turnaround", "8@0"}, {{7, 0}, {8, 20}}, {reply8, reply7}, 0, 100, 1000},
        // At 9600 baud: 7's reply (11 bytes) is due 9 bytes and 40 ms after its request and on the
        // line for 11.5 ms; 8's, asked 45 ms in, is due at 45 + 9.4 ms, while 7's is on the line.
        {"a reply due while another is on the line follows it",
         {"--baud", "9600", "--turnaround", "7@40"}, {{7, 0}, {8, 45}}, {reply7, reply8}, 40 + 9 * byteMs, 0,
         45 + 9 * byteMs + 40},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--address", "7", "--address", "8", "--name", "pH"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Bytes& first = c.order[0];
        const Bytes& second = c.order[1];
        std::vector<Received> got;
        bool late = false;
        if (!KeptSchedule(c.what, [&] {
                got = RequestsAtTimes(args, c.requests, first.size() + second.size(), late);
                return !late;
            }))
            return;
        Bytes bytes;
        for (const Received& r : got) bytes.push_back(r.byte);
        Bytes expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        ASSERT_EQ(expected, bytes) << c.what << ": both replies, whole, one after the other";
        EXPECT_GE(got.front().ms, c.firstNotBeforeMs) << c.what;
        EXPECT_GE(got[first.size()].ms, c.secondNotBeforeMs) << c.what;
        EXPECT_LE(got[first.size()].ms, c.secondByMs) << c.what << ": the second reply was held up";
    }
}

TEST(SimProgram, TurnaroundsAreInRange) {
    struct Case { const char* what; std::vector<std::string> args; int exitCode; };
    const Case cases[] = {
        {"one address's", {"--turnaround", "7@150"}, 0},
        {"every address's, the highest", {"--turnaround", "60000"}, 0},
        {"over a minute", {"--turnaround", "60001"}, 2},
        {"negative", {"--turnaround", "-1"}, 2},
        {"an address over 255", {"--turnaround", "256@10"}, 2},
        {"no time after the address", {"--turnaround", "7@"}, 2},
        {"not a number", {"--turnaround", "7@fast"}, 2},
    };
    for (const Case& c : cases) {
        ProcessSetup setup;
        setup.args = {SIM_PATH, "--no-instrument"};
        setup.args.insert(setup.args.end(), c.args.begin(), c.args.end());
        setup.args.insert(setup.args.end(), {"--", "/bin/true"});
        const ProcessRun run = RunProcess(setup, 10);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.what << ": " << run.err;
        if (c.exitCode == 2) {
            EXPECT_NE(std::string::npos, run.err.find("--turnaround")) << c.what << ": " << run.err;
        }
    }
}
