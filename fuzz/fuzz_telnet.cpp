// Any bytes from a server, fed to the Telnet session in one piece and in pieces cut where the
// input says: nothing written beyond a buffer, no more data than bytes received, only whole
// replies (no agreement but the first to each option we want; a refused option stays refused),
// and the same data, replies and recorded answers however the stream is cut. The data is also
// checked against a second decoder written from RFC 854's rules over the whole stream at once
// (with the session's bounds of a subnegotiation, and NVT's CR NUL from a server not in binary
// mode), and data encoded by TelnetEncodeData always decodes to itself in binary mode.
//
// Input: four bytes that seed the cuts (the first one's low bit: start the session or not),
// then the stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port/telnet.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Check(bool condition) {
    if (!condition) std::abort();
}

// Whether the server sends binary, by RFC 1143 for the server's side of BINARY: its WILL makes
// it so unless it refused before; its WONT ends it for good once anything was under way.
struct ServerBinary {
    enum { Off, Asked, On, Refused } state;
    void Will() {
        if (state != Refused) state = On;
    }
    void Wont() {
        if (state != Off) state = Refused;
    }
};

// Data as RFC 854 reads it, by looking ahead instead of carrying state: IAC IAC is FFh, IAC
// WILL/WONT/DO/DONT takes one option byte, IAC SB runs to the first IAC SE (IAC and the byte
// after it taken together) or its bound (66 bytes for the COM-PORT-OPTION, 1024 for any other;
// past it the bytes are data again), any other IAC x is a command of two bytes. From a server
// not in binary mode a NUL after CR is no data.
Bytes ReferenceData(const Bytes& s, bool started) {
    Bytes data;
    ServerBinary binary{started ? ServerBinary::Asked : ServerBinary::Off};
    bool afterCr = false;
    const auto deliver = [&](unsigned char byte) {
        if (!(byte == 0 && afterCr && binary.state != ServerBinary::On)) data.push_back(byte);
        afterCr = byte == '\r';
    };
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        if (s[i] != TELNET_IAC) {
            deliver(s[i++]);
        } else if (i + 1 >= n) {
            break;
        } else if (s[i + 1] == TELNET_IAC) {
            deliver(0xFF);
            i += 2;
        } else if (s[i + 1] >= TELNET_WILL) {
            if (i + 2 < n && s[i + 2] == TELNET_OPTION_BINARY && s[i + 1] == TELNET_WILL) binary.Will();
            if (i + 2 < n && s[i + 2] == TELNET_OPTION_BINARY && s[i + 1] == TELNET_WONT) binary.Wont();
            i += 3;
        } else if (s[i + 1] == TELNET_SB) {
            size_t j = i + 2;
            const long bound = j < n && s[j] == TELNET_OPTION_COM_PORT ? 66 : 1024;
            long length = 0;
            i = n;  // unterminated: the rest is inside it
            while (j < n) {
                if (s[j] != TELNET_IAC) {
                    if (length >= bound) {
                        i = j;  // past its bound: data from here on
                        break;
                    }
                    ++length;
                    ++j;
                } else if (j + 1 >= n) {
                    break;
                } else if (s[j + 1] == TELNET_SE) {
                    i = j + 2;
                    break;
                } else if (length + 1 >= bound) {
                    i = j;  // IAC x past its bound: a command in the data
                    break;
                } else {
                    length += 2;
                    j += 2;
                }
            }
        } else {
            i += 2;
        }
    }
    return data;
}

struct Result {
    Bytes data;
    Bytes replies;
    TelnetSession session;
};

// The data buffer of each call is exactly as long as its input, so AddressSanitizer sees any
// write past it.
Bytes Receive(TelnetSession& session, const unsigned char* in, size_t count) {
    Bytes data(count);
    const int n = TelnetReceive(session, in, static_cast<int>(count), data.data());
    Check(n >= 0 && static_cast<size_t>(n) <= count);
    Check(session.pendingCount >= 0 && session.pendingCount <= TELNET_PENDING_SIZE);
    Check(session.subnegotiationKept >= 0 && session.subnegotiationKept <= TELNET_SUBNEGOTIATION_MAX + 1);
    Check(session.subnegotiationLength >= 0 && session.subnegotiationLength <= TELNET_SUBNEGOTIATION_BOUND + 1);
    data.resize(static_cast<size_t>(n));
    return data;
}

Bytes Take(TelnetSession& session, int size) {
    Bytes out(static_cast<size_t>(size));
    const int n = TelnetPending(session, out.data(), size);
    Check(n >= 0 && n <= size);
    out.resize(static_cast<size_t>(n));
    return out;
}

void Begin(TelnetSession& session, bool start) {
    if (start) {
        unsigned char opening[TELNET_START_SIZE];
        Check(TelnetStart(session, opening) == TELNET_START_SIZE);
    } else {
        session = TelnetSession{};
    }
}

// The five sides we negotiate: one refused or turned off stays so for the session.
std::array<TelnetOptionState, 5> Sides(const TelnetSession& s) {
    return {s.binaryUs, s.binaryHim, s.sgaUs, s.sgaHim, s.comPortUs};
}

struct Cuts {
    std::uint32_t state;
    size_t Next() {  // xorshift32
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state & 0x100) != 0 ? state % 64 : state % 5;  // mostly short pieces, empty ones too
    }
};

// Feeds the stream in pieces; takes the replies after each piece in bites of 1..8 bytes, or
// only at the end.
Result FeedInPieces(const Bytes& stream, bool start, std::uint32_t seed, bool takeAsWeGo) {
    Result r;
    Begin(r.session, start);
    Cuts cuts{seed | 1};
    size_t at = 0;
    while (at < stream.size()) {
        size_t length = cuts.Next();
        if (length > stream.size() - at) length = stream.size() - at;
        const std::array<TelnetOptionState, 5> before = Sides(r.session);
        const Bytes data = Receive(r.session, stream.data() + at, length);
        const std::array<TelnetOptionState, 5> after = Sides(r.session);
        for (size_t i = 0; i < before.size(); ++i)
            Check(before[i] != TelnetOptionState::Refused || after[i] == TelnetOptionState::Refused);
        r.data.insert(r.data.end(), data.begin(), data.end());
        at += length;
        if (takeAsWeGo) {
            for (;;) {
                const Bytes bite = Take(r.session, static_cast<int>(cuts.Next() % 8 + 1));
                if (bite.empty()) break;
                r.replies.insert(r.replies.end(), bite.begin(), bite.end());
            }
        }
    }
    const Bytes rest = Take(r.session, TELNET_PENDING_SIZE);
    r.replies.insert(r.replies.end(), rest.begin(), rest.end());
    Check(r.session.pendingCount == 0);
    return r;
}

// Whole replies only; refusals for anything, agreements only for what we want, at most once each
// and never to a session that asked first (the server's yes answers our request).
void CheckReplies(const Bytes& replies, bool started) {
    Check(replies.size() % 3 == 0);
    int wills[256] = {}, dos[256] = {};
    for (size_t i = 0; i < replies.size(); i += 3) {
        const int verb = replies[i + 1], option = replies[i + 2];
        Check(replies[i] == TELNET_IAC);
        Check(verb == TELNET_WILL || verb == TELNET_WONT || verb == TELNET_DO || verb == TELNET_DONT);
        if (verb == TELNET_WILL) {
            Check(!started && ++wills[option] == 1);
            Check(option == TELNET_OPTION_BINARY || option == TELNET_OPTION_SGA || option == TELNET_OPTION_COM_PORT);
        } else if (verb == TELNET_DO) {
            Check(!started && ++dos[option] == 1);
            Check(option == TELNET_OPTION_BINARY || option == TELNET_OPTION_SGA);
        }
    }
}

bool SameRecords(const TelnetSession& a, const TelnetSession& b) {
    for (int i = 0; i < COM_PORT_SETTINGS; ++i) {
        const ComPortAck& x = ComPortAcknowledged(a, static_cast<ComPortSetting>(i));
        const ComPortAck& y = ComPortAcknowledged(b, static_cast<ComPortSetting>(i));
        if (x.count != y.count || (x.count > 0 && x.value != y.value)) return false;
    }
    return TelnetComPortAgreed(a) == TelnetComPortAgreed(b) && TelnetComPortRefused(a) == TelnetComPortRefused(b) &&
           TelnetBinaryAgreed(a) == TelnetBinaryAgreed(b) && a.sgaUs == b.sgaUs && a.sgaHim == b.sgaHim &&
           a.flowSuspended == b.flowSuspended && a.decoder == b.decoder && a.afterCr == b.afterCr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t seed;
    std::memcpy(&seed, input, 4);
    const bool start = (input[0] & 1) != 0;
    const Bytes stream(input + 4, input + size);

    Result whole;
    Begin(whole.session, start);
    whole.data = Receive(whole.session, stream.data(), stream.size());
    whole.replies = Take(whole.session, TELNET_PENDING_SIZE);
    Check(whole.data == ReferenceData(stream, start));
    CheckReplies(whole.replies, start);

    // Cut anywhere, replies taken at the end: exactly the same, replies lost to a full buffer included.
    const Result cut = FeedInPieces(stream, start, seed, false);
    Check(cut.data == whole.data && cut.replies == whole.replies);
    Check(cut.session.repliesLost == whole.session.repliesLost);
    Check(SameRecords(cut.session, whole.session));

    // Replies taken as the port code takes them: the same ones, when none were lost before.
    const Result taken = FeedInPieces(stream, start, seed ^ 0x5A5A5A5A, true);
    Check(taken.data == whole.data && SameRecords(taken.session, whole.session));
    if (whole.session.repliesLost == 0) Check(taken.replies == whole.replies);

    // The stream taken as data from a server in binary mode: encoded, it decodes to itself with
    // nothing to answer.
    Bytes encoded(2 * stream.size());
    encoded.resize(static_cast<size_t>(TelnetEncodeData(stream.data(), static_cast<int>(stream.size()), encoded.data())));
    TelnetSession plain;
    Begin(plain, true);
    const unsigned char binary[] = {TELNET_IAC, TELNET_WILL, TELNET_OPTION_BINARY};
    Check(Receive(plain, binary, sizeof binary).empty());
    Check(Receive(plain, encoded.data(), encoded.size()) == stream);
    Check(plain.pendingCount == 0 && plain.decoder == TelnetDecoder::Data);
    return 0;
}
