// The Telnet client session: the opening requests, data with FFh doubled, commands removed
// wherever they fall and however the stream is split, negotiation that agrees once and never
// loops, the COM-PORT answers recorded, and subnegotiations that cannot overflow anything.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "port/telnet.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Byte values as RFC 854, 856, 858 and 2217 give them, independent of the module's own constants.
constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
                        EL = 248, EC = 247, AYT = 246, AO = 245, IP = 244, BRK = 243, DM = 242,
                        NOP = 241, SE = 240;
// OPTION_EXTENDED is 255, the same value as IAC. The tests use it to check that an option byte
// equal to IAC is read as the option of a negotiation, not as the start of a new command.
constexpr unsigned char OPTION_BINARY = 0, OPTION_ECHO = 1, OPTION_SGA = 3, OPTION_STATUS = 5,
                        OPTION_TERMINAL_TYPE = 24, OPTION_COM_PORT = 44, OPTION_EXTENDED = 255;

// The server's answers that agree to all five opening requests.
const Bytes SERVER_AGREES = {IAC, DO, OPTION_COM_PORT, IAC, DO, OPTION_BINARY, IAC, WILL, OPTION_BINARY,
                             IAC, DO, OPTION_SGA, IAC, WILL, OPTION_SGA};

// Takes the left side by value and appends to that copy, so sums such as SERVER_AGREES +
// SERVER_AGREES build a fresh vector and leave the constants untouched.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Throws away the opening bytes. Tests that need the five requests themselves call TelnetStart
// directly. The buffer has exactly the TELNET_START_SIZE bytes that TelnetStart is given room for.
TelnetSession Started() {
    TelnetSession session;
    unsigned char opening[TELNET_START_SIZE];
    TelnetStart(session, opening);
    return session;
}

// Feeds bytes in one call; the data buffer holds exactly in.size() bytes and a guard after them.
Bytes Receive(TelnetSession& session, const Bytes& in) {
    // One guard byte of 0xEE sits past in.size(). Decoding only removes bytes, so the output is
    // never longer than the input, and any write into the guard means TelnetReceive overran. For
    // example, 'a' IAC IAC decodes to at most two bytes in a four-byte buffer.
    Bytes data(in.size() + 1, 0xEE);
    const int n = TelnetReceive(session, in.data(), static_cast<int>(in.size()), data.data());
    EXPECT_EQ(0xEE, data.back()) << "wrote past the data";
    // The count must lie in 0..in.size(): removing commands and collapsing IAC IAC to one byte can
    // only shrink the stream.
    EXPECT_GE(n, 0);
    EXPECT_LE(static_cast<size_t>(n), in.size());
    data.resize(static_cast<size_t>(n));
    return data;
}

Bytes Replies(TelnetSession& session) {
    // Asks for at most TELNET_PENDING_SIZE bytes, with a guard after them. Each call drains what
    // it gets, so a second call right after returns empty, which the pending test relies on.
    Bytes out(TELNET_PENDING_SIZE + 1, 0xEE);
    const int n = TelnetPending(session, out.data(), TELNET_PENDING_SIZE);
    EXPECT_EQ(0xEE, out.back());
    out.resize(static_cast<size_t>(n));
    return out;
}

// The server's answers here only agree to what the opening asked, so none of them calls for a
// reply, which the check confirms. Tests starting here know that any later reply comes from their
// own input.
TelnetSession Agreed() {
    TelnetSession session = Started();
    Receive(session, SERVER_AGREES);
    EXPECT_TRUE(Replies(session).empty());
    return session;
}

// Gives upper-case two-digit hex with a trailing space per byte, so {0xFF, 0x0D} reads "FF 0D ".
// Comparing these strings makes a failure print readable bytes. The buffer two has room for two
// digits, the space and the terminator.
std::string Hex(const Bytes& bytes) {
    std::string text;
    char two[4];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02X ", b);
        text += two;
    }
    return text;
}

// Everything a stream leaves behind that the port code can see, as one comparable text.
std::string Outcome(const Bytes& data, const Bytes& replies, const TelnetSession& session) {
    // Folds everything visible into one string, so a single EXPECT_EQ compares a whole state and
    // prints where it differs. Flags appear only when set, and a setting appears only once it has
    // a count, as "ack<index>=<value>x<count>".
    std::string text = "data " + Hex(data) + "| replies " + Hex(replies) + "|";
    text += TelnetComPortAgreed(session) ? " agreed" : "";
    text += TelnetComPortRefused(session) ? " refused" : "";
    text += TelnetBinaryAgreed(session) ? " binary" : "";
    text += session.flowSuspended ? " suspended" : "";
    for (int i = 0; i < COM_PORT_SETTINGS; ++i) {
        const ComPortAck& ack = ComPortAcknowledged(session, static_cast<ComPortSetting>(i));
        if (ack.count > 0) text += " ack" + std::to_string(i) + "=" + std::to_string(ack.value) + "x" + std::to_string(ack.count);
    }
    return text;
}

// Feeds the pieces one call each to a started session, taking the replies only at the end.
std::string FeedInPieces(const std::vector<Bytes>& pieces) {
    // Replies are taken once, at the end, so the result does not depend on when they were drained.
    // An empty list yields the state of a freshly started session, which the reset test uses as
    // its reference.
    TelnetSession session = Started();
    Bytes data;
    for (const Bytes& piece : pieces) data = data + Receive(session, piece);
    return Outcome(data, Replies(session), session);
}

}  // namespace

TEST(TelnetStart, OpensWithOurFiveRequests) {
    TelnetSession session;
    unsigned char opening[TELNET_START_SIZE + 1];
    // The spare byte after the TELNET_START_SIZE bytes catches any write past the size the header
    // gives.
    opening[TELNET_START_SIZE] = 0xEE;
    const int n = TelnetStart(session, opening);
    // Fifteen bytes in five requests: WILL COM-PORT-OPTION, then DO and WILL for BINARY, then DO
    // and WILL for SUPPRESS-GO-AHEAD, so that both directions are asked for.
    EXPECT_EQ((Bytes{IAC, WILL, OPTION_COM_PORT, IAC, DO, OPTION_BINARY, IAC, WILL, OPTION_BINARY,
                     IAC, DO, OPTION_SGA, IAC, WILL, OPTION_SGA}),
              Bytes(opening, opening + n));
    EXPECT_EQ(0xEE, opening[TELNET_START_SIZE]);
    // The opening travels in the returned bytes, not through TelnetPending. Nothing counts as
    // agreed or refused until the server answers.
    EXPECT_TRUE(Replies(session).empty());
    EXPECT_FALSE(TelnetComPortAgreed(session));
    EXPECT_FALSE(TelnetComPortRefused(session));
    EXPECT_FALSE(TelnetBinaryAgreed(session));
}

TEST(TelnetStart, ForgetsTheSessionBefore) {
    TelnetSession session = Agreed();
    // Leaves the session in the middle of things: a recorded DataSize answer, a queued WONT ECHO
    // reply, and a subnegotiation opened with no IAC SE.
    Receive(session, {IAC, SB, OPTION_COM_PORT, 102, 8, IAC, SE, IAC, DO, OPTION_ECHO, IAC, SB, OPTION_COM_PORT});
    unsigned char opening[TELNET_START_SIZE];
    TelnetStart(session, opening);
    // After TelnetStart, the session must match a fresh one in every visible respect. That
    // includes queued replies, so the pending WONT ECHO must be gone.
    EXPECT_EQ(FeedInPieces({}), Outcome({}, Replies(session), session));
    EXPECT_EQ(Bytes{'x'}, Receive(session, {'x'}));  // no longer inside a subnegotiation
}

TEST(TelnetEncodeData, DoublesFFhAndNothingElse) {
    struct Case { Bytes in, expected; };
    const Case cases[] = {
        {{}, {}},
        {{'a'}, {'a'}},
        {{0xFF}, {0xFF, 0xFF}},
        {{0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x00, 0xFF, 0x01}, {0x00, 0xFF, 0xFF, 0x01}},
        {{SE, SB, WILL, DONT, 0x0D, 0x00}, {SE, SB, WILL, DONT, 0x0D, 0x00}},  // only IAC is special in data
    };
    for (const Case& c : cases) {
        // Twice the input plus a guard: the worst case is all FFh, as {FF, FF} becoming four
        // bytes.
        Bytes out(2 * c.in.size() + 1, 0xEE);
        const int n = TelnetEncodeData(c.in.data(), static_cast<int>(c.in.size()), out.data());
        // The guard must sit untouched exactly at out[n]. For empty input, n is 0 and out[0]
        // itself is the guard.
        EXPECT_EQ(0xEE, out[static_cast<size_t>(n)]);
        EXPECT_EQ(c.expected, Bytes(out.begin(), out.begin() + n)) << Hex(c.in);
    }
}

TEST(TelnetEncodeData, EveryByteValueRoundTrips) {
    Bytes all;
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<unsigned char>(v));
    Bytes encoded(512);
    // The 256 values in order encode to 257 bytes. Only the last value, FFh, is doubled, which the
    // expected bytes model by dropping it and appending FF FF.
    encoded.resize(static_cast<size_t>(TelnetEncodeData(all.data(), 256, encoded.data())));
    Bytes expected(all.begin(), all.end() - 1);
    expected = expected + Bytes{0xFF, 0xFF};
    EXPECT_EQ(expected, encoded);

    // Decoding must restore all 256 values both in one call and one byte per call. Byte by byte
    // forces the final IAC IAC pair to straddle two calls.
    TelnetSession whole = Agreed();
    EXPECT_EQ(all, Receive(whole, encoded));
    TelnetSession byByte = Agreed();
    Bytes data;
    for (unsigned char b : encoded) data = data + Receive(byByte, {b});
    EXPECT_EQ(all, data);
    // A doubled FFh in data must never be taken for a negotiation that needs an answer.
    EXPECT_TRUE(Replies(whole).empty());
    EXPECT_TRUE(Replies(byByte).empty());
}

TEST(TelnetReceive, RemovesEveryCommandWhereverItFalls) {
    struct Case { std::string what; Bytes in, data; };
    std::vector<Case> cases = {
        {"IAC IAC is one FFh", {'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC}, {'a', 0xFF, 'b', 0xFF, 0xFF}},
        {"SE without SB", {'a', IAC, SE, 'b'}, {'a', 'b'}},
        {"IAC and a byte that is no command", {'a', IAC, 'x', 'b'}, {'a', 'b'}},
        {"a negotiation", {'a', IAC, DO, OPTION_ECHO, 'b', IAC, WONT, OPTION_STATUS, 'c'}, {'a', 'b', 'c'}},
        {"an option byte that looks like IAC", {'a', IAC, DO, 0xFF, 'b'}, {'a', 'b'}},
        {"an option byte that looks like SB", {'a', IAC, WILL, SB, 'b'}, {'a', 'b'}},
        {"a subnegotiation", {'a', IAC, SB, OPTION_TERMINAL_TYPE, 1, IAC, SE, 'b'}, {'a', 'b'}},
        {"command bytes inside a subnegotiation", {'a', IAC, SB, OPTION_TERMINAL_TYPE, SE, SB, IAC, IAC, 'x', IAC, SE, 'b'},
         {'a', 'b'}},
        {"an empty subnegotiation", {'a', IAC, SB, IAC, SE, 'b'}, {'a', 'b'}},
        {"a command inside a subnegotiation", {'a', IAC, SB, OPTION_COM_PORT, IAC, NOP, 'x', IAC, SE, 'b'}, {'a', 'b'}},
        {"commands back to back", {IAC, NOP, IAC, DO, OPTION_ECHO, IAC, SB, 5, IAC, SE, IAC, GA}, {}},
    };
    // Adds one case per single-byte command from NOP to GA, each set between two data bytes that
    // must survive it.
    for (unsigned char command : {NOP, DM, BRK, IP, AO, AYT, EC, EL, GA})
        cases.push_back({"command " + std::to_string(command), {'a', IAC, command, 'b'}, {'a', 'b'}});
    // Each case gets its own agreed session, so a case that leaves the decoder in a wrong state
    // cannot hide behind or spoil the next.
    for (const Case& c : cases) {
        TelnetSession session = Agreed();
        EXPECT_EQ(c.data, Receive(session, c.in)) << c.what;
        EXPECT_EQ(Bytes{'z'}, Receive(session, {'z'})) << c.what << ": back to data afterwards";
    }
}

TEST(TelnetReceive, CarriesAnUnfinishedCommandIntoTheNextCall) {
    struct Case { std::string what; std::vector<Bytes> pieces; Bytes data; Bytes replies; };
    // Each case ends a call in the middle of a command. In "IAC alone in each call", the first two
    // IACs pair into one FFh, and the third waits for the next call, where NOP completes it, so a
    // single FFh comes out.
    const Case cases[] = {
        {"IAC at the end, IAC next", {{'a', IAC}, {IAC, 'b'}}, {'a', 0xFF, 'b'}, {}},
        {"IAC at the end, NOP next", {{'a', IAC}, {NOP, 'b'}}, {'a', 'b'}, {}},
        {"IAC alone in each call", {{IAC}, {IAC}, {IAC}, {NOP}}, {0xFF}, {}},
        {"a request split after its verb", {{'a', IAC, DO}, {OPTION_ECHO, 'b'}}, {'a', 'b'}, {IAC, WONT, OPTION_ECHO}},
        {"a subnegotiation over three calls", {{'a', IAC, SB, 7}, {IAC}, {SE, 'b'}}, {'a', 'b'}, {}},
        {"IAC IAC inside a subnegotiation split", {{IAC, SB, 7, IAC}, {IAC, 'x', IAC}, {SE, 'b'}}, {'b'}, {}},
        {"a call that holds nothing", {{'a', IAC}, {}, {IAC}}, {'a', 0xFF}, {}},
    };
    for (const Case& c : cases) {
        TelnetSession session = Agreed();
        Bytes data;
        for (const Bytes& piece : c.pieces) data = data + Receive(session, piece);
        EXPECT_EQ(c.data, data) << c.what;
        // Replies are compared too, so a request completed across calls must be answered exactly
        // once: WONT ECHO for the split DO ECHO, and nothing else.
        EXPECT_EQ(c.replies, Replies(session)) << c.what;
    }
}

// A server's opening and a reply with commands in the middle: one piece, byte by byte and every
// two-piece split give the same data, replies and recorded answers.
TEST(TelnetReceive, GivesTheSameResultHoweverTheStreamIsSplit) {
    // Mixes negotiation, a baud-rate answer of 00 00 25 80 (9600), a modem-state notice, another
    // option's subnegotiation with an escaped FFh, a GA, a DataSize answer of 8 and a flow-control
    // suspend (108). Data bytes are scattered among them, including a doubled FFh, a 00 and FEh.
    const Bytes stream = Bytes{IAC, DO, OPTION_COM_PORT, IAC, WILL, OPTION_BINARY, 'A', IAC, DO, OPTION_BINARY, IAC, NOP,
                               IAC, DO, OPTION_ECHO, IAC, WILL, OPTION_SGA, IAC, DO, OPTION_SGA}
                         + Bytes{IAC, SB, OPTION_COM_PORT, 101, 0x00, 0x00, 0x25, 0x80, IAC, SE, 'B', IAC, IAC, 'C'}
                         + Bytes{IAC, SB, OPTION_COM_PORT, 107, 0x30, IAC, SE, IAC, WILL, OPTION_STATUS, 0x00}
                         + Bytes{IAC, SB, OPTION_TERMINAL_TYPE, 0, IAC, IAC, IAC, SE, 'D', IAC, GA, 0xFE}
                         + Bytes{IAC, SB, OPTION_COM_PORT, 102, 8, IAC, SE, IAC, SB, OPTION_COM_PORT, 108, IAC, SE, 'E'};

    // The expected state is set by hand on an agreed session: one answer each for BaudRate and
    // DataSize, plus the suspended flag. DO ECHO draws WONT and WILL STATUS draws DONT. The other
    // requests match what was asked and draw nothing.
    TelnetSession expectedSession = Agreed();
    expectedSession.acks[static_cast<int>(ComPortSetting::BaudRate)] = {1, 9600};
    expectedSession.acks[static_cast<int>(ComPortSetting::DataSize)] = {1, 8};
    expectedSession.flowSuspended = true;
    const std::string expected = Outcome({'A', 'B', 0xFF, 'C', 0x00, 'D', 0xFE, 'E'},
                                         {IAC, WONT, OPTION_ECHO, IAC, DONT, OPTION_STATUS}, expectedSession);
    EXPECT_EQ(expected, FeedInPieces({stream}));

    std::vector<Bytes> bytes;
    for (unsigned char b : stream) bytes.push_back({b});
    EXPECT_EQ(expected, FeedInPieces(bytes));
    // Every split point from 0 through stream.size() is tried, including an empty first or last
    // piece, so every byte of every command gets split from its neighbour.
    for (size_t split = 0; split <= stream.size(); ++split) {
        EXPECT_EQ(expected, FeedInPieces({Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(split)),
                                          Bytes(stream.begin() + static_cast<std::ptrdiff_t>(split), stream.end())}))
            << "split at " << split;
    }
}

TEST(TelnetReceive, DecodesInPlace) {
    const Bytes stream = {'a', IAC, IAC, IAC, DO, OPTION_ECHO, 'b', IAC, SB, 9, IAC, IAC, IAC, SE, 'c', IAC, IAC};
    TelnetSession apart = Agreed();
    TelnetSession inPlace = Agreed();
    Bytes buffer = stream;
    // Input and output are the same buffer. The test expects decoding in place to give the same
    // data and replies as decoding into separate storage.
    const int n = TelnetReceive(inPlace, buffer.data(), static_cast<int>(buffer.size()), buffer.data());
    EXPECT_EQ(Receive(apart, stream), Bytes(buffer.begin(), buffer.begin() + n));
    EXPECT_EQ(Replies(apart), Replies(inPlace));
}

// RFC 1143: we agree to a request for what we want, refuse the rest, and answer only requests.
TEST(TelnetNegotiation, AgreesOnceToWhatWeWantAndRefusesTheRest) {
    struct Case { std::string what; bool started; Bytes in, replies; bool binary, comPort, refused; };
    // started chooses between a session that sent its opening and a blank one. With the opening
    // sent, the server's agreeing answers need no reply. Without it, the same bytes are requests,
    // and accepting them takes the five answers listed.
    const Case cases[] = {
        {"our five requests answered yes", true, SERVER_AGREES, {}, true, true, false},
        {"answered yes twice", true, SERVER_AGREES + SERVER_AGREES, {}, true, true, false},
        {"the server asks first", false, SERVER_AGREES,
         {IAC, WILL, OPTION_COM_PORT, IAC, WILL, OPTION_BINARY, IAC, DO, OPTION_BINARY, IAC, WILL, OPTION_SGA, IAC, DO, OPTION_SGA},
         true, true, false},
        {"the server asks twice, agreed once", false, SERVER_AGREES + SERVER_AGREES,
         {IAC, WILL, OPTION_COM_PORT, IAC, WILL, OPTION_BINARY, IAC, DO, OPTION_BINARY, IAC, WILL, OPTION_SGA, IAC, DO, OPTION_SGA},
         true, true, false},
        {"COM-PORT-OPTION refused", true, {IAC, DONT, OPTION_COM_PORT}, {}, false, false, true},
        {"BINARY refused one way", true, {IAC, DO, OPTION_BINARY, IAC, WONT, OPTION_BINARY}, {}, false, false, false},
        {"BINARY turned off after agreeing: acknowledged", true, SERVER_AGREES + Bytes{IAC, DONT, OPTION_BINARY},
         {IAC, WONT, OPTION_BINARY}, false, true, false},
        {"BINARY turned off, then offered again: stays off", true,
         SERVER_AGREES + Bytes{IAC, WONT, OPTION_BINARY, IAC, WILL, OPTION_BINARY},
         {IAC, DONT, OPTION_BINARY, IAC, DONT, OPTION_BINARY}, false, true, false},
        {"COM-PORT-OPTION refused, then asked for: stays off", true,
         {IAC, DONT, OPTION_COM_PORT, IAC, DO, OPTION_COM_PORT}, {IAC, WONT, OPTION_COM_PORT}, false, false, true},
        {"COM-PORT-OPTION turned off after agreeing", true, SERVER_AGREES + Bytes{IAC, DONT, OPTION_COM_PORT},
         {IAC, WONT, OPTION_COM_PORT}, true, false, true},
        {"ECHO asked of us", true, {IAC, DO, OPTION_ECHO}, {IAC, WONT, OPTION_ECHO}, false, false, false},
        {"ECHO offered to us", true, {IAC, WILL, OPTION_ECHO}, {IAC, DONT, OPTION_ECHO}, false, false, false},
        {"asked twice, refused twice", true, {IAC, DO, OPTION_TERMINAL_TYPE, IAC, DO, OPTION_TERMINAL_TYPE},
         {IAC, WONT, OPTION_TERMINAL_TYPE, IAC, WONT, OPTION_TERMINAL_TYPE}, false, false, false},
        {"the server offering to be a COM-PORT client", true, {IAC, WILL, OPTION_COM_PORT},
         {IAC, DONT, OPTION_COM_PORT}, false, false, false},
        {"option 255", true, {IAC, DO, OPTION_EXTENDED, IAC, WILL, OPTION_EXTENDED},
         {IAC, WONT, OPTION_EXTENDED, IAC, DONT, OPTION_EXTENDED}, false, false, false},
        {"turning off what is off: no answer", true, {IAC, DONT, OPTION_ECHO, IAC, WONT, OPTION_STATUS}, {}, false, false, false},
        {"SGA turned off before we asked: no answer", false, {IAC, DONT, OPTION_SGA, IAC, WONT, OPTION_SGA}, {}, false, false, false},
    };
    for (const Case& c : cases) {
        // TelnetSession{} value-initialises a session that never started, for cases where the
        // server speaks first.
        TelnetSession session = c.started ? Started() : TelnetSession{};
        // No case carries data, so every input byte must be consumed as negotiation.
        EXPECT_TRUE(Receive(session, c.in).empty()) << c.what;
        EXPECT_EQ(Hex(c.replies), Hex(Replies(session))) << c.what;
        EXPECT_EQ(c.binary, TelnetBinaryAgreed(session)) << c.what;
        EXPECT_EQ(c.comPort, TelnetComPortAgreed(session)) << c.what;
        EXPECT_EQ(c.refused, TelnetComPortRefused(session)) << c.what;
    }
}

// A server that sends back every byte it gets turns each reply of ours into a message to us: the
// exchange still ends within a few rounds, and echoed refusals are not answered at all.
TEST(TelnetNegotiation, NeverAnswersAnAnswer) {
    struct Case { std::string what; bool started; Bytes first; };
    const Case cases[] = {
        {"our opening echoed", true, {}},
        {"the server asks first, unstarted", false, SERVER_AGREES},
        {"requests for other options", true,
         SERVER_AGREES + Bytes{IAC, DO, OPTION_ECHO, IAC, WILL, OPTION_STATUS, IAC, WILL, OPTION_COM_PORT, IAC, DO, 200}},
        {"options turned off", true, SERVER_AGREES + Bytes{IAC, DONT, OPTION_BINARY, IAC, WONT, OPTION_SGA}},
    };
    for (const Case& c : cases) {
        // The loop plays a server that echoes everything back: whatever the session sends returns
        // as its next input.
        TelnetSession session{};
        Bytes toServer;
        if (c.started) {
            unsigned char opening[TELNET_START_SIZE];
            // The opening is part of the first batch, so the echoing server sends our own requests
            // back to us as its messages.
            toServer.assign(opening, opening + TelnetStart(session, opening));
        }
        Receive(session, c.first);
        toServer = toServer + Replies(session);
        int rounds = 0;
        // The cap of 10 rounds keeps a runaway exchange from hanging, so the checks below can
        // report it. The expectation is silence within 3 rounds.
        while (!toServer.empty() && rounds < 10) {
            Receive(session, toServer);
            toServer = Replies(session);
            ++rounds;
        }
        EXPECT_TRUE(toServer.empty()) << c.what;
        EXPECT_LE(rounds, 3) << c.what;
    }

    // Refusals fed back as they were sent: nothing more to say. (Our DONT COM-PORT-OPTION would
    // come back as a real request to turn ours off, so it is left out here.)
    TelnetSession session = Agreed();
    Receive(session, {IAC, DO, OPTION_ECHO, IAC, WILL, OPTION_STATUS, IAC, DO, OPTION_TERMINAL_TYPE});
    // Three requests for unwanted options give three refusals. Fed back, each refusal reads as the
    // server turning off something already off, which draws no answer.
    const Bytes refusals = Replies(session);
    EXPECT_EQ(Hex({IAC, WONT, OPTION_ECHO, IAC, DONT, OPTION_STATUS, IAC, WONT, OPTION_TERMINAL_TYPE}), Hex(refusals));
    Receive(session, refusals);
    EXPECT_TRUE(Replies(session).empty());
    // COM-PORT-OPTION stays agreed because no DONT COM-PORT-OPTION was fed back.
    EXPECT_TRUE(TelnetComPortAgreed(session));
}

TEST(TelnetPending, HandsOutRepliesInPiecesAndLosesNoneButWhatOverflows) {
    TelnetSession session = Agreed();
    Receive(session, {IAC, DO, OPTION_ECHO, IAC, DO, OPTION_STATUS});
    unsigned char out[8];
    // A request for zero bytes takes nothing and must leave the queue intact.
    EXPECT_EQ(0, TelnetPending(session, out, 0));
    // Taking 4 of the 6 queued bytes splits the second three-byte refusal. The rest, 2 bytes,
    // comes out whole on the next call, in order.
    ASSERT_EQ(4, TelnetPending(session, out, 4));
    Bytes taken(out, out + 4);
    ASSERT_EQ(2, TelnetPending(session, out, 8));
    taken = taken + Bytes(out, out + 2);
    EXPECT_EQ((Bytes{IAC, WONT, OPTION_ECHO, IAC, WONT, OPTION_STATUS}), taken);
    EXPECT_EQ(0, TelnetPending(session, out, 8));

    // A server flooding requests: the buffer keeps what fits and counts the rest.
    const int fits = TELNET_PENDING_SIZE / 3;
    Bytes flood;
    for (int i = 0; i < fits + 5; ++i) flood = flood + Bytes{IAC, DO, static_cast<unsigned char>(100 + i)};
    Receive(session, flood);
    const Bytes replies = Replies(session);
    ASSERT_EQ(static_cast<size_t>(3 * fits), replies.size());
    // The last refusal kept is for option 100 + fits - 1. The first fits requests are answered,
    // and the five after them are lost and counted in repliesLost.
    EXPECT_EQ((Bytes{IAC, WONT, static_cast<unsigned char>(100 + fits - 1)}), Bytes(replies.end() - 3, replies.end()));
    EXPECT_EQ(5, session.repliesLost);
    // Once drained, the queue takes replies again after an overflow.
    Receive(session, {IAC, DO, OPTION_ECHO});
    EXPECT_EQ((Bytes{IAC, WONT, OPTION_ECHO}), Replies(session));
}

// The server answers each command with its code + 100 and the value it took.
TEST(ComPortReplies, RecordsTheValueTheServerTook) {
    struct Case { std::string what; Bytes value; ComPortSetting setting; std::uint32_t expected; };
    // Values arrive big-endian with each FFh doubled: 00 FF FF 12 FF FF decodes to 00 FF 12 FF,
    // which is 0x00FF12FF. Answers to code 105 land on FlowControl, Dtr or Rts by value: 1, 3, 17
    // and 19 on FlowControl, 8 and 9 on Dtr, 11 and 12 on Rts.
    const Case cases[] = {
        {"baud rate 9600", {101, 0x00, 0x00, 0x25, 0x80}, ComPortSetting::BaudRate, 9600},
        {"baud rate 115200", {101, 0x00, 0x01, 0xC2, 0x00}, ComPortSetting::BaudRate, 115200},
        {"baud rate with FF FF in it", {101, 0x00, 0xFF, 0xFF, 0x12, 0xFF, 0xFF}, ComPortSetting::BaudRate, 0x00FF12FF},
        {"baud rate all FFh", {101, IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC}, ComPortSetting::BaudRate, 0xFFFFFFFF},
        {"data size 8", {102, 8}, ComPortSetting::DataSize, 8},
        {"data size FFh", {102, IAC, IAC}, ComPortSetting::DataSize, 255},
        {"parity none", {103, 1}, ComPortSetting::Parity, 1},
        {"parity even", {103, 3}, ComPortSetting::Parity, 3},
        {"one stop bit", {104, 1}, ComPortSetting::StopSize, 1},
        {"no flow control", {105, 1}, ComPortSetting::FlowControl, 1},
        {"hardware flow control", {105, 3}, ComPortSetting::FlowControl, 3},
        {"DCD flow control", {105, 17}, ComPortSetting::FlowControl, 17},
        {"DSR flow control", {105, 19}, ComPortSetting::FlowControl, 19},
        {"DTR off", {105, 9}, ComPortSetting::Dtr, 9},
        {"DTR on", {105, 8}, ComPortSetting::Dtr, 8},
        {"RTS on", {105, 11}, ComPortSetting::Rts, 11},
        {"RTS off", {105, 12}, ComPortSetting::Rts, 12},
        {"receive buffer purged", {112, 1}, ComPortSetting::Purge, 1},
    };
    for (const Case& c : cases) {
        TelnetSession session = Agreed();
        EXPECT_EQ(Bytes{'x'}, Receive(session, Bytes{IAC, SB, OPTION_COM_PORT} + c.value + Bytes{IAC, SE, 'x'})) << c.what;
        // Every setting other than the expected one must have no count, so each answer is recorded
        // under exactly one setting.
        for (int i = 0; i < COM_PORT_SETTINGS; ++i) {
            const ComPortAck& ack = ComPortAcknowledged(session, static_cast<ComPortSetting>(i));
            if (static_cast<ComPortSetting>(i) == c.setting) {
                EXPECT_EQ(1, ack.count) << c.what;
                EXPECT_EQ(c.expected, ack.value) << c.what;
            } else {
                EXPECT_EQ(0, ack.count) << c.what << ", setting " << i;
            }
        }
        // Answers are recorded and never replied to.
        EXPECT_TRUE(Replies(session).empty()) << c.what;
    }
}

TEST(ComPortReplies, CountsEachAnswerAndKeepsTheLastValue) {
    TelnetSession session = Agreed();
    // Two baud-rate answers, 9600 and then 0x12C0 (4800), followed by two purge answers. The count
    // grows with each answer, and the value is that of the last one.
    Receive(session, {IAC, SB, OPTION_COM_PORT, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, OPTION_COM_PORT, 101, 0, 0, 0x12, 0xC0, IAC, SE,
                      IAC, SB, OPTION_COM_PORT, 112, 1, IAC, SE, IAC, SB, OPTION_COM_PORT, 112, 1, IAC, SE});
    EXPECT_EQ(2, ComPortAcknowledged(session, ComPortSetting::BaudRate).count);
    EXPECT_EQ(4800u, ComPortAcknowledged(session, ComPortSetting::BaudRate).value);
    EXPECT_EQ(2, ComPortAcknowledged(session, ComPortSetting::Purge).count);
}

TEST(ComPortReplies, FlowControlSuspendAndResumeAreRecorded) {
    TelnetSession session = Agreed();
    // Code 108 sets the public flowSuspended field and code 109 clears it.
    Receive(session, {IAC, SB, OPTION_COM_PORT, 108, IAC, SE});
    EXPECT_TRUE(session.flowSuspended);
    Receive(session, {IAC, SB, OPTION_COM_PORT, 109, IAC, SE});
    EXPECT_FALSE(session.flowSuspended);
}

TEST(ComPortReplies, IgnoresNotificationsAndMalformedOnes) {
    struct Case { std::string what; Bytes in; };
    // Dropped inputs include notifications (100, 106, 107, 110, 111), a client's own command code,
    // code-105 values outside the recognised flow, DTR and RTS ones, values of the wrong length, a
    // command inside the subnegotiation, and another option's subnegotiation.
    const Case cases[] = {
        {"signature", {IAC, SB, OPTION_COM_PORT, 100, 'd', 'e', 'v', IAC, SE}},
        {"line state", {IAC, SB, OPTION_COM_PORT, 106, 0x60, IAC, SE}},
        {"modem state", {IAC, SB, OPTION_COM_PORT, 107, 0x30, IAC, SE}},
        {"line and modem state masks", {IAC, SB, OPTION_COM_PORT, 110, 0xFF, 0xFF, IAC, SE, IAC, SB, OPTION_COM_PORT, 111, 0, IAC, SE}},
        {"a client's command sent to us", {IAC, SB, OPTION_COM_PORT, 1, 0, 0, 0x25, 0x80, IAC, SE}},
        {"BREAK on", {IAC, SB, OPTION_COM_PORT, 105, 5, IAC, SE}},
        {"inbound flow control", {IAC, SB, OPTION_COM_PORT, 105, 14, IAC, SE, IAC, SB, OPTION_COM_PORT, 105, 18, IAC, SE}},
        {"SET-CONTROL's request codes", {IAC, SB, OPTION_COM_PORT, 105, 0, IAC, SE, IAC, SB, OPTION_COM_PORT, 105, 7, IAC, SE,
                                         IAC, SB, OPTION_COM_PORT, 105, 10, IAC, SE}},
        {"baud rate of three bytes", {IAC, SB, OPTION_COM_PORT, 101, 0, 0x25, 0x80, IAC, SE}},
        {"baud rate of five bytes", {IAC, SB, OPTION_COM_PORT, 101, 0, 0, 0, 0x25, 0x80, IAC, SE}},
        {"data size without a value", {IAC, SB, OPTION_COM_PORT, 102, IAC, SE}},
        {"data size of two bytes", {IAC, SB, OPTION_COM_PORT, 102, 8, 8, IAC, SE}},
        {"no command", {IAC, SB, OPTION_COM_PORT, IAC, SE}},
        {"a command inside", {IAC, SB, OPTION_COM_PORT, 102, IAC, NOP, 8, IAC, SE}},
        {"another option's", {IAC, SB, OPTION_BINARY, 101, 0, 0, 0x25, 0x80, IAC, SE}},
    };
    for (const Case& c : cases) {
        TelnetSession session = Agreed();
        EXPECT_EQ(Bytes{'x'}, Receive(session, c.in + Bytes{'x'})) << c.what;
        // FeedInPieces({SERVER_AGREES}) is the reference: a started session after the agreeing
        // answers and nothing else, so any ack, reply or flag shows up as a difference.
        EXPECT_EQ(FeedInPieces({SERVER_AGREES}), Outcome({}, Replies(session), session)) << c.what;
    }
}

TEST(ComPortReplies, CountOnlyWhileTheServerAgrees) {
    const Bytes dataSize = {IAC, SB, OPTION_COM_PORT, 102, 8, IAC, SE};
    const Bytes agree = {IAC, DO, OPTION_COM_PORT}, refuse = {IAC, DONT, OPTION_COM_PORT};
    struct Case { std::string what; Bytes in; int count; };
    // Answers count only after the server's DO COM-PORT-OPTION and until any DONT. In "after DO,
    // then DONT", only the first answer counts.
    const Case cases[] = {
        {"before its answer", dataSize, 0},
        {"after DO", dataSize + agree + dataSize, 1},
        {"after DONT", refuse + dataSize, 0},
        {"after DO, then DONT", agree + dataSize + refuse + dataSize, 1},
    };
    for (const Case& c : cases) {
        TelnetSession session = Started();
        Receive(session, c.in);
        EXPECT_EQ(c.count, ComPortAcknowledged(session, ComPortSetting::DataSize).count) << c.what;
    }
}

// A subnegotiation longer than anything kept overflows nothing and is not recorded; the data
// after its IAC SE arrives, and the next one is read as usual.
TEST(ComPortReplies, AnOverlongSubnegotiationIsSkipped) {
    Bytes overlong = {IAC, SB, OPTION_COM_PORT, 101, 0, 0, 0x25, 0x80};
    // Between IAC SB and the IAC SE in after come option, command, four value bytes and 50
    // entries. Eight of them (i = 0, 7, ..., 49) are IAC IAC pairs, making 58 bytes. The total, 64
    // bytes, is within the COM-PORT bound, so the IAC SE ends it, and the value is rejected for
    // its length.
    for (int i = 0; i < 50; ++i) overlong = overlong + (i % 7 == 0 ? Bytes{IAC, IAC} : Bytes{static_cast<unsigned char>(i)});
    const Bytes after = {IAC, SE, 'o', 'k', IAC, SB, OPTION_COM_PORT, 102, 8, IAC, SE};
    TelnetSession session = Agreed();
    EXPECT_EQ((Bytes{'o', 'k'}), Receive(session, overlong + after));
    EXPECT_EQ(0, ComPortAcknowledged(session, ComPortSetting::BaudRate).count);
    EXPECT_EQ(1, ComPortAcknowledged(session, ComPortSetting::DataSize).count);

    // Just one byte more than a baud rate's reply is already not one.
    TelnetSession oneMore = Agreed();
    // Seven value bytes instead of four: the length alone keeps it from counting as a baud rate.
    Receive(oneMore, {IAC, SB, OPTION_COM_PORT, 101, 0, 0, 0x25, 0x80, 0, 0, 0, IAC, SE});
    EXPECT_EQ(0, ComPortAcknowledged(oneMore, ComPortSetting::BaudRate).count);
}

// A subnegotiation has at most 66 bytes between IAC SB and IAC SE for the COM-PORT-OPTION (its
// option, its command and 64 bytes of value) and 1 KiB for any other, counted as they come off
// the wire. One whose end is lost does not swallow what follows for good: from its bound on,
// the bytes are data again (an IAC starting a command there).
TEST(TelnetReceive, ASubnegotiationWithoutItsEndEndsAtItsBound) {
    const auto filler = [](int count) { return Bytes(static_cast<size_t>(count), 0x30); };
    // These bytes must come out intact as data once the unfinished subnegotiation reaches its
    // bound or its end.
    const Bytes reply = {0x00, 0x01, 0x09, 0x00, 0x10};
    struct Case { std::string what; Bytes in, data; };
    // Option, command and 64 filler bytes fill the 66 allowed. In "one byte past its bound", the
    // reply's first byte would be the 67th, so it is data again. The 1 KiB cases work the same
    // way: option byte plus 1023 filler bytes make 1024.
    const Case cases[] = {
        {"COM-PORT at its bound, then its end", Bytes{IAC, SB, OPTION_COM_PORT, 107} + filler(64) + Bytes{IAC, SE} + reply,
         reply},
        {"COM-PORT one byte past its bound", Bytes{IAC, SB, OPTION_COM_PORT, 107} + filler(64) + reply, reply},
        {"a modem state without its end, then a reply", Bytes{IAC, SB, OPTION_COM_PORT, 107, 0x30} + filler(63) + reply,
         reply},
        {"IAC IAC counts as two", Bytes{IAC, SB, OPTION_COM_PORT, 107} + Bytes(64, IAC) + reply, reply},
        {"an IAC at the bound starts a command in the data",
         Bytes{IAC, SB, OPTION_COM_PORT, 107} + filler(64) + Bytes{IAC, IAC, 'a', IAC, NOP, 'b'}, {0xFF, 'a', 'b'}},
        {"another option at its bound of 1 KiB, then its end",
         Bytes{IAC, SB, OPTION_TERMINAL_TYPE} + filler(1023) + Bytes{IAC, SE} + reply, reply},
        {"another option one byte past its bound", Bytes{IAC, SB, OPTION_TERMINAL_TYPE} + filler(1023) + reply, reply},
        {"another option's of 100 bytes: under its bound",
         Bytes{IAC, SB, OPTION_TERMINAL_TYPE} + filler(100) + Bytes{IAC, SE} + reply, reply},
    };
    // Each case runs both whole and byte by byte, so the bound must be counted the same however
    // the bytes arrive. The whole-stream session must also have left the subnegotiation.
    for (const Case& c : cases) {
        TelnetSession whole = Agreed();
        EXPECT_EQ(Hex(c.data), Hex(Receive(whole, c.in))) << c.what;
        EXPECT_FALSE(TelnetInsideSubnegotiation(whole)) << c.what;
        TelnetSession byByte = Agreed();
        Bytes data;
        for (unsigned char b : c.in) data = data + Receive(byByte, {b});
        EXPECT_EQ(Hex(c.data), Hex(data)) << c.what << ", byte by byte";
        // The next subnegotiation is read as usual.
        Receive(whole, {IAC, SB, OPTION_COM_PORT, 102, 8, IAC, SE});
        EXPECT_EQ(1, ComPortAcknowledged(whole, ComPortSetting::DataSize).count) << c.what;
    }

    // Until its bound, the session says it is inside one, and a reply goes into it.
    TelnetSession session = Agreed();
    // 44, 107 and 0x30, plus the five reply bytes, make 8 of the 66 allowed. The reply is
    // therefore swallowed, and the session is still inside the subnegotiation.
    EXPECT_TRUE(Receive(session, Bytes{IAC, SB, OPTION_COM_PORT, 107, 0x30} + reply).empty());
    EXPECT_TRUE(TelnetInsideSubnegotiation(session));
}

// A server that does not send binary sends as the NVT does: CR as CR NUL (RFC 854). Its NUL
// after CR is no data; any other NUL, and everything from a server in binary mode, is.
TEST(TelnetReceive, FromAServerWithoutBinaryCrNulIsCr) {
    // The server refuses binary in both directions, so its data follows the CR NUL rule. The "only
    // our side refused" case shows that the server's WILL BINARY alone keeps NUL as data.
    const Bytes refusesBinary = {IAC, DO, OPTION_COM_PORT, IAC, WONT, OPTION_BINARY, IAC, DONT, OPTION_BINARY};
    struct Case { std::string what; Bytes negotiation; std::vector<Bytes> pieces; Bytes data; };
    // Only the single NUL right after a CR is dropped. A command between the CR and the NUL does
    // not break the pair, while a doubled FFh before a NUL leaves that NUL as data.
    const Case cases[] = {
        {"CR NUL", refusesBinary, {{'a', '\r', 0x00, 'b'}}, {'a', '\r', 'b'}},
        {"CR LF", refusesBinary, {{'\r', '\n'}}, {'\r', '\n'}},
        {"CR NUL NUL: the second is data", refusesBinary, {{'\r', 0x00, 0x00}}, {'\r', 0x00}},
        {"CR CR NUL", refusesBinary, {{'\r', '\r', 0x00}}, {'\r', '\r'}},
        {"NUL alone", refusesBinary, {{0x00, 'a', 0x00}}, {0x00, 'a', 0x00}},
        {"CR and NUL in two reads", refusesBinary, {{'\r'}, {0x00, 'b'}}, {'\r', 'b'}},
        {"a command between CR and NUL", refusesBinary, {{'\r', IAC, NOP, 0x00}}, {'\r'}},
        {"FFh then NUL", refusesBinary, {{IAC, IAC, 0x00}}, {0xFF, 0x00}},
        {"before the server answered", {}, {{'\r', 0x00}}, {'\r'}},
        {"only our side refused: the server still sends binary",
         {IAC, DO, OPTION_COM_PORT, IAC, WILL, OPTION_BINARY, IAC, DONT, OPTION_BINARY}, {{'\r', 0x00}}, {'\r', 0x00}},
        {"binary both ways", SERVER_AGREES, {{'\r', 0x00}}, {'\r', 0x00}},
    };
    for (const Case& c : cases) {
        // Started, not Agreed, so each case's own negotiation sets the mode. "before the server
        // answered" feeds none and still drops the NUL, so a session not yet answered reads the
        // server as non-binary.
        TelnetSession session = Started();
        Receive(session, c.negotiation);
        Bytes data;
        for (const Bytes& piece : c.pieces) data = data + Receive(session, piece);
        EXPECT_EQ(Hex(c.data), Hex(data)) << c.what;
    }
}

TEST(ComPortCommands, AreSubnegotiationsWithFFhInTheValueDoubled) {
    // build is a plain function pointer; each captureless lambda below converts to it.
    struct Case { std::string what; int (*build)(unsigned char*); Bytes expected; };
    // 0x00FF01FF holds two FFh bytes, each doubled, so the command is 12 bytes. All FFh doubles
    // four bytes, giving 14 bytes, the longest case here.
    const Case cases[] = {
        {"baud rate 9600", [](unsigned char* out) { return ComPortSetBaudRate(9600, out); },
         {IAC, SB, OPTION_COM_PORT, 1, 0x00, 0x00, 0x25, 0x80, IAC, SE}},
        {"baud rate with FFh", [](unsigned char* out) { return ComPortSetBaudRate(0x00FF01FF, out); },
         {IAC, SB, OPTION_COM_PORT, 1, 0x00, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, IAC, SE}},
        {"baud rate all FFh", [](unsigned char* out) { return ComPortSetBaudRate(0xFFFFFFFF, out); },
         {IAC, SB, OPTION_COM_PORT, 1, IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC, SE}},
        {"data size 8", [](unsigned char* out) { return ComPortCommand(COM_PORT_SET_DATASIZE, 8, out); },
         {IAC, SB, OPTION_COM_PORT, 2, 8, IAC, SE}},
        {"parity none", [](unsigned char* out) { return ComPortCommand(COM_PORT_SET_PARITY, COM_PORT_PARITY_NONE, out); },
         {IAC, SB, OPTION_COM_PORT, 3, 1, IAC, SE}},
        {"one stop bit", [](unsigned char* out) { return ComPortCommand(COM_PORT_SET_STOPSIZE, COM_PORT_STOPSIZE_1, out); },
         {IAC, SB, OPTION_COM_PORT, 4, 1, IAC, SE}},
        {"no flow control", [](unsigned char* out) { return ComPortCommand(COM_PORT_SET_CONTROL, COM_PORT_CONTROL_NO_FLOW, out); },
         {IAC, SB, OPTION_COM_PORT, 5, 1, IAC, SE}},
        {"DTR off", [](unsigned char* out) { return ComPortCommand(COM_PORT_SET_CONTROL, COM_PORT_CONTROL_DTR_OFF, out); },
         {IAC, SB, OPTION_COM_PORT, 5, 9, IAC, SE}},
        {"RTS off", [](unsigned char* out) { return ComPortCommand(COM_PORT_SET_CONTROL, COM_PORT_CONTROL_RTS_OFF, out); },
         {IAC, SB, OPTION_COM_PORT, 5, 12, IAC, SE}},
        {"purge the receive buffer", [](unsigned char* out) { return ComPortCommand(COM_PORT_PURGE_DATA, COM_PORT_PURGE_RECEIVE, out); },
         {IAC, SB, OPTION_COM_PORT, 12, 1, IAC, SE}},
        {"a one-byte value FFh", [](unsigned char* out) { return ComPortCommand(COM_PORT_SET_DATASIZE, 0xFF, out); },
         {IAC, SB, OPTION_COM_PORT, 2, IAC, IAC, IAC, SE}},
    };
    for (const Case& c : cases) {
        // The buffer is COM_PORT_COMMAND_MAX bytes plus a guard, so a command longer than that
        // maximum would be caught.
        Bytes out(COM_PORT_COMMAND_MAX + 1, 0xEE);
        const int n = c.build(out.data());
        EXPECT_EQ(0xEE, out.back()) << c.what;
        EXPECT_EQ(Hex(c.expected), Hex(Bytes(out.begin(), out.begin() + n))) << c.what;
    }
}

TEST(ComPortCommands, LineSettingsAre9600_8N1WithoutFlowControlAndDtrRtsOff) {
    // Seven commands in order: baud rate 9600, data size 8, parity code 1, stop size code 1,
    // control code 1 (no flow), 9 (DTR off) and 12 (RTS off). That is 10 + 6 × 7 = 52 bytes.
    const Bytes expected = {IAC, SB, OPTION_COM_PORT, 1, 0x00, 0x00, 0x25, 0x80, IAC, SE,
                            IAC, SB, OPTION_COM_PORT, 2, 8, IAC, SE,
                            IAC, SB, OPTION_COM_PORT, 3, 1, IAC, SE,
                            IAC, SB, OPTION_COM_PORT, 4, 1, IAC, SE,
                            IAC, SB, OPTION_COM_PORT, 5, 1, IAC, SE,
                            IAC, SB, OPTION_COM_PORT, 5, 9, IAC, SE,
                            IAC, SB, OPTION_COM_PORT, 5, 12, IAC, SE};
    Bytes out(COM_PORT_LINE_SETTINGS_SIZE + 1, 0xEE);
    const int n = ComPortLineSettings(out.data());
    // The count must equal those 52 bytes exactly, and the guard after COM_PORT_LINE_SETTINGS_SIZE
    // bytes must stay untouched.
    EXPECT_EQ(static_cast<int>(expected.size()), n);
    EXPECT_EQ(0xEE, out.back());
    EXPECT_EQ(Hex(expected), Hex(Bytes(out.begin(), out.begin() + n)));
}
