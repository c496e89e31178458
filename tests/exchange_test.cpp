// Exchanges over a real pseudo-terminal with a scripted instrument on its other side.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/instrument_link.h"
#include "platform/serial_port.h"
#include "tests/pty_instrument.h"
#include "tests/schedule.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const Bytes kNameRequest{0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15};
const Bytes kNameReply = WithChecksum({0x00, 0x01, 0x07, 0x00, 0x10, 0x00, 0x00, 'p', 'H', '1'});
const Bytes kEmfReply = WithChecksum({0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x10, 0x00, 0x00, 0xC8, 0x41, 0x00});

class ExchangeTest : public testing::Test {
protected:
    void SetUp() override {
        instrument.MapPort(1);
        link.portNumber = 1;
        LastReading.textReady = 1;  // stale flags that every exchange must clear
        LastReading.valueReady = 1;
    }

    Bytes RxFrame() const { return Bytes(link.rxFrame, link.rxFrame + link.rxLength); }
    Bytes TxFrame() const { return Bytes(link.txFrame, link.txFrame + link.txLength); }
    bool RxFrameAllZero() const {
        for (unsigned char b : link.rxFrame)
            if (b != 0) return false;
        return true;
    }

    PtyInstrument instrument;
    InstrumentLink link;
};

TEST_F(ExchangeTest, ReadsTheInstrumentsName) {
    instrument.AnswerWith(kNameReply);
    EXPECT_EQ(0, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    EXPECT_EQ(kNameRequest, TxFrame());
    EXPECT_EQ(kNameRequest, instrument.Received());
    EXPECT_EQ(kNameReply, RxFrame());
    EXPECT_EQ(1, LastReading.textReady);
    EXPECT_EQ(0, LastReading.valueReady);
    EXPECT_STREQ("pH1", LastReading.text);
}

TEST_F(ExchangeTest, ReadsANumber) {
    instrument.AnswerWith(kEmfReply);
    EXPECT_EQ(0, link.Exchange(1, OP_READ, 0x10, 0x10, 0));
    EXPECT_EQ(13, link.rxLength);
    EXPECT_EQ(1, LastReading.valueReady);
    EXPECT_EQ(0, LastReading.textReady);
    EXPECT_EQ(25.0, LastReading.value);
}

TEST_F(ExchangeTest, SendsTheCallersData) {
    instrument.AnswerWith(WithChecksum({0x00, 0x03, 0x04, 0x00, 0x10, 0x20, 0x01}));
    link.txData[0] = 0xAB;
    link.txData[1] = 0xCD;
    EXPECT_EQ(0, link.Exchange(3, 0x20, 0x20, 0x01, 2));
    const Bytes request = WithChecksum({0x00, 0x03, 0x06, 0x00, 0x20, 0x20, 0x01, 0xAB, 0xCD});
    EXPECT_EQ(request, TxFrame());
    EXPECT_EQ(request, instrument.Received());
}

TEST_F(ExchangeTest, ErrorReplyReturnsTheInstrumentsCode) {
    const Bytes reply = WithChecksum({0x00, 0x01, 0x05, 0x00, 0x40, 0x10, 0x30, 0x03});
    instrument.AnswerWith(reply);
    EXPECT_EQ(3, link.Exchange(1, OP_READ, 0x10, 0x30, 0));
    EXPECT_EQ(9, link.rxLength);
    EXPECT_EQ(reply, RxFrame());
    EXPECT_EQ(0, LastReading.textReady);
    EXPECT_EQ(0, LastReading.valueReady);
}

TEST_F(ExchangeTest, ErrorReplyWithCodeZeroIsSuccessWithoutData) {
    instrument.AnswerWith(WithChecksum({0x00, 0x01, 0x05, 0x00, 0x40, 0x00, 0x00, 0x00}));
    EXPECT_EQ(0, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    EXPECT_EQ(0, LastReading.textReady);
}

TEST_F(ExchangeTest, SilentLineIsNoReplyAfterTheReadTimeOut) {
    link.rxFrame[10] = 0x77;  // left by an earlier exchange
    link.rxLength = 11;
    const auto start = Clock::now();
    EXPECT_EQ(RESULT_NO_REPLY, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    const long long ms = MsSince(start);
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(0, link.rxLength);
    EXPECT_TRUE(RxFrameAllZero());
    EXPECT_EQ(0, LastReading.textReady);
    EXPECT_EQ(0, LastReading.valueReady);
    EXPECT_EQ(kNameRequest, instrument.Received());
}

// The user's reply window (--timeout) replaces the 200 ms: a silent line costs that and no more.
TEST_F(ExchangeTest, TheUsersWindowIsWhatASilentLineCosts) {
    link.replyWindowMs = 60;
    const auto start = Clock::now();
    EXPECT_EQ(RESULT_NO_REPLY, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    const long long ms = MsSince(start);
    EXPECT_GE(ms, 55);
    EXPECT_LT(ms, SERIAL_READ_TOTAL_MS - 25) << "the window set, not the default";
}

TEST_F(ExchangeTest, LengthFieldZeroIsNoReply) {
    instrument.AnswerWith({0x00, 0x01, 0x00, 0x00});
    EXPECT_EQ(RESULT_NO_REPLY, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    EXPECT_EQ(0, link.rxLength);
}

TEST_F(ExchangeTest, PortThatCannotBeUsedIsAPortErrorAndNothingIsSent) {
    instrument.AnswerWith(kNameReply);
    ASSERT_EQ(0, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    const Bytes previousReply = RxFrame();

    const int held = open(instrument.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
    const std::string notATerminal = testing::TempDir() + "trivelon-not-a-port";
    close(open(notATerminal.c_str(), O_CREAT | O_WRONLY, 0600));

    struct Case { const char* what; std::string path; };
    const Case cases[] = {
        {"held by another", instrument.Path()},
        {"no such device", "/nonexistent/trivelon-port"},
        {"not a terminal", notATerminal},
    };
    for (const Case& c : cases) {
        setenv("TRIVELON_COM1", c.path.c_str(), 1);
        LastReading.textReady = 1;
        const auto start = Clock::now();
        EXPECT_EQ(RESULT_PORT_ERROR, link.Exchange(1, OP_READ, 0x00, 0x00, 0)) << c.what;
        EXPECT_LT(MsSince(start), 150) << c.what << ": gives up at once";
        EXPECT_EQ(0, LastReading.textReady) << c.what;
        EXPECT_EQ(previousReply, RxFrame()) << c.what << ": keeps the last reply";
    }
    close(held);
    unlink(notATerminal.c_str());
    usleep(50 * 1000);
    EXPECT_EQ(kNameRequest, instrument.Received()) << "only the first exchange sent anything";
}

TEST_F(ExchangeTest, ShortBodyIsJudgedOnItsBytesWithTheMissingOnesZero) {
    // Declares two data bytes but sends one and no checksum: the missing bytes read as 0.
    // 01 + 06 + 10 + E9 = 100h, so a zero checksum is right and the frame is accepted.
    instrument.AnswerWith({0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0xE9});
    EXPECT_EQ(0, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    EXPECT_EQ(10, link.rxLength);
    EXPECT_STREQ("\xE9 ", LastReading.text);

    instrument.AnswerWith({0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 'A'});
    EXPECT_EQ(RESULT_BAD_FRAME, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    EXPECT_EQ(0, LastReading.textReady);
}

TEST_F(ExchangeTest, LongestReplyFillsTheBuffer) {
    Bytes reply{0x00, 0x01, 0xFF, 0x03, 0x10, 0x00, 0x00};  // length field 1023
    reply.insert(reply.end(), 1019, 'x');
    reply = WithChecksum(reply);
    instrument.AnswerWith(reply);
    EXPECT_EQ(0, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    EXPECT_EQ(1027, link.rxLength);
    EXPECT_EQ(reply, RxFrame());
    EXPECT_EQ(std::string(1019, 'x'), LastReading.text);
}

TEST_F(ExchangeTest, LengthFieldBeyondTheBufferIsABadFrameAndItsBodyIsNotRead) {
    for (const Bytes& head : {Bytes{0x00, 0x01, 0x00, 0x04}, Bytes{0x00, 0x01, 0xFF, 0xFF}}) {
        Bytes reply = head;
        reply.insert(reply.end(), 1100, 0x11);
        instrument.AnswerWith(reply);
        EXPECT_EQ(RESULT_BAD_FRAME, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
        EXPECT_EQ(4, link.rxLength) << "only the head is in rxFrame";
        EXPECT_EQ(head, RxFrame());
        EXPECT_EQ(0, link.rxFrame[4]) << "the body was not read";
    }
    // The unread body is not taken for the next reply.
    instrument.AnswerWith(kNameReply);
    EXPECT_EQ(0, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    EXPECT_EQ(kNameReply, RxFrame());
}

// The timed cases below stand well clear of the limits they test, and are judged only on a
// try in which the scripted instrument kept its schedule.
TEST_F(ExchangeTest, GapsBetweenReplyBytesUnderTheLimitAreWaitedFor) {
    const Bytes first(kEmfReply.begin(), kEmfReply.begin() + 7);
    const Bytes rest(kEmfReply.begin() + 7, kEmfReply.end());
    int result = -1;
    if (!KeptSchedule("gap under the limit", [&] {
            // 30 ms under the limit: the instrument's 10 ms of allowed lateness still leaves 20.
            instrument.Answer({{0, first, false}, {SERIAL_READ_INTERVAL_MS - 30, rest, false}});
            result = link.Exchange(1, OP_READ, 0x10, 0x10, 0);
            return !instrument.Late();
        }))
        return;
    EXPECT_EQ(0, result);
    EXPECT_EQ(kEmfReply, RxFrame());
}

TEST_F(ExchangeTest, GapOverTheLimitEndsTheRead) {
    const Bytes first(kEmfReply.begin(), kEmfReply.begin() + 7);
    const Bytes rest(kEmfReply.begin() + 7, kEmfReply.end());
    int result = -1;
    if (!KeptSchedule("gap over the limit", [&] {
            instrument.Answer({{0, first, false}, {SERIAL_READ_INTERVAL_MS + 60, rest, false}});
            result = link.Exchange(1, OP_READ, 0x10, 0x10, 0);
            return !instrument.Late();
        }))
        return;
    EXPECT_EQ(RESULT_BAD_FRAME, result);
    EXPECT_EQ(13, link.rxLength);
    EXPECT_EQ(0, link.rxFrame[7]) << "the late bytes are not part of the reply";
    EXPECT_EQ(0, LastReading.valueReady);
}

TEST_F(ExchangeTest, StaleInputIsDiscardedBeforeTheRequest) {
    instrument.Inject(kNameReply);  // a late reply to some earlier request
    for (int i = 0; i < 1000 && instrument.Unread() < static_cast<int>(kNameReply.size()); ++i) usleep(1000);
    ASSERT_EQ(static_cast<int>(kNameReply.size()), instrument.Unread()) << "the stale reply is waiting";
    EXPECT_EQ(RESULT_NO_REPLY, link.Exchange(1, OP_READ, 0x00, 0x00, 0));
    EXPECT_EQ(0, link.rxLength);
    // What was dropped is said, its first bytes naming the late reply's address.
    EXPECT_EQ(static_cast<int>(kNameReply.size()), link.staleCount);
    EXPECT_EQ(Bytes(kNameReply.begin(), kNameReply.begin() + LINK_STALE_KEPT),
              Bytes(link.staleFirst, link.staleFirst + LINK_STALE_KEPT));
    EXPECT_EQ(0, link.rxArrived);

    // Watching the line without a request: what comes is dropped and said the same way.
    instrument.Inject(kEmfReply);
    EXPECT_EQ(static_cast<int>(kEmfReply.size()), link.Listen(1000));
    EXPECT_EQ(Bytes(kEmfReply.begin(), kEmfReply.begin() + LINK_STALE_KEPT),
              Bytes(link.staleFirst, link.staleFirst + LINK_STALE_KEPT));
    EXPECT_EQ(0, instrument.Unread());
    EXPECT_EQ(0, link.Listen(10)) << "a quiet line";
    EXPECT_EQ(kNameRequest, instrument.Received()) << "nothing was sent but the one request";
}

// A closed serial port receives nothing and its driver's queue goes with it: while late
// replies are watched for (a scan's quick pass), the line stays open from one exchange to the
// next, held by this program, and is let go after; otherwise each exchange lets it go.
TEST_F(ExchangeTest, ALineWatchedForLateRepliesStaysOpenBetweenExchanges) {
    struct Case {
        const char* what;
        bool seeLateBytes;
        bool heldBetween;
    };
    for (const Case& c : {Case{"watched for late replies", true, true}, Case{"an ordinary exchange", false, false}}) {
        link.seeLateBytes = c.seeLateBytes;
        link.headWindowMs = 20;
        EXPECT_EQ(RESULT_NO_REPLY, link.Exchange(1, OP_READ, 0x00, 0x00, 0)) << c.what;
        EXPECT_EQ(c.heldBetween, instrument.Exclusive()) << c.what << ": after the exchange";
        // A late reply that comes between two exchanges is seen by the next one's discard.
        instrument.Inject(kNameReply);
        for (int i = 0; i < 1000 && instrument.Unread() < static_cast<int>(kNameReply.size()); ++i) usleep(1000);
        EXPECT_EQ(RESULT_NO_REPLY, link.Exchange(2, OP_READ, 0x00, 0x00, 0)) << c.what;
        EXPECT_EQ(static_cast<int>(kNameReply.size()), link.staleCount) << c.what;
        EXPECT_EQ(c.heldBetween, instrument.Exclusive()) << c.what << ": after the second exchange";
        EXPECT_EQ(0, link.Listen(30)) << c.what;
        EXPECT_EQ(c.heldBetween, instrument.Exclusive()) << c.what << ": after a look at the line";
        link.seeLateBytes = false;
        link.headWindowMs = 0;
        link.ClosePort();
        EXPECT_FALSE(instrument.Exclusive()) << c.what << ": let go at the end";
    }
}

// A line kept open for late replies that goes away (an adapter unplugged during a scan) is
// not kept: the next exchange opens it anew and finds it gone, a port error, not a quiet line.
TEST_F(ExchangeTest, AKeptLineThatGoesAwayIsNotKept) {
    const Bytes first(kEmfReply.begin(), kEmfReply.begin() + 8);
    int result = -1;
    int again = -1;
    link.seeLateBytes = true;
    {
        PtyInstrument vanishing;  // a port of its own: gone after the first exchange's reply began
        vanishing.MapPort(1);
        vanishing.Answer({{0, first, false}, {5, {}, true}});
        result = link.Exchange(1, OP_READ, 0x10, 0x10, 0);
    }
    again = link.Exchange(1, OP_READ, 0x10, 0x10, 0);
    link.seeLateBytes = false;
    link.ClosePort();
    instrument.MapPort(1);
    EXPECT_EQ(RESULT_BAD_FRAME, result);
    EXPECT_EQ(RESULT_PORT_ERROR, again) << "the line gone, not taken for a quiet one";
}

TEST_F(ExchangeTest, PortVanishingMidReplyEndsTheReadAtOnce) {
    const Bytes first(kEmfReply.begin(), kEmfReply.begin() + 8);
    int result = -1;
    long long ms = 0;
    int again = -1;
    long long againMs = 0;
    if (!KeptSchedule("port vanishing", [&] {
            PtyInstrument vanishing;  // a port of its own: it is gone after each try
            vanishing.MapPort(1);
            vanishing.Answer({{0, first, false}, {5, {}, true}});
            const auto start = Clock::now();
            result = link.Exchange(1, OP_READ, 0x10, 0x10, 0);
            ms = MsSince(start);
            // The port is gone now: the next exchange cannot hang on it either.
            const auto next = Clock::now();
            again = link.Exchange(1, OP_READ, 0x10, 0x10, 0);
            againMs = MsSince(next);
            return !vanishing.Late();
        })) {
        instrument.MapPort(1);
        return;
    }
    instrument.MapPort(1);
    EXPECT_EQ(RESULT_BAD_FRAME, result);
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(first, Bytes(link.rxFrame, link.rxFrame + 8)) << "the bytes that came before the hang-up";
    EXPECT_EQ(RESULT_PORT_ERROR, again);
    EXPECT_LT(againMs, 1000);
}

TEST(SerialDeviceName, MapsPortNumbersThroughTheEnvironment) {
    char name[SERIAL_DEVICE_NAME_SIZE];
    setenv("TRIVELON_COM12", "/tmp/some-pty", 1);
    SerialDeviceName(12, name, sizeof name);
    EXPECT_STREQ("/tmp/some-pty", name);

    // Only the name is formed here; nothing is opened.
    unsetenv("TRIVELON_COM12");
    SerialDeviceName(12, name, sizeof name);
    EXPECT_STREQ("/dev/ttyS11", name);  // the fallback name, never opened here
    setenv("TRIVELON_COM12", "/nonexistent/trivelon-com12", 1);
}

}  // namespace
