#include "port/telnet.h"

#include <climits>
#include <cstring>

namespace {

constexpr int COM_PORT_REPLY_BAUDRATE = COM_PORT_SERVER_OFFSET + COM_PORT_SET_BAUDRATE;
constexpr int COM_PORT_REPLY_DATASIZE = COM_PORT_SERVER_OFFSET + COM_PORT_SET_DATASIZE;
constexpr int COM_PORT_REPLY_PARITY = COM_PORT_SERVER_OFFSET + COM_PORT_SET_PARITY;
constexpr int COM_PORT_REPLY_STOPSIZE = COM_PORT_SERVER_OFFSET + COM_PORT_SET_STOPSIZE;
constexpr int COM_PORT_REPLY_CONTROL = COM_PORT_SERVER_OFFSET + COM_PORT_SET_CONTROL;
constexpr int COM_PORT_REPLY_SUSPEND = COM_PORT_SERVER_OFFSET + COM_PORT_FLOWCONTROL_SUSPEND;
constexpr int COM_PORT_REPLY_RESUME = COM_PORT_SERVER_OFFSET + COM_PORT_FLOWCONTROL_RESUME;
constexpr int COM_PORT_REPLY_PURGE = COM_PORT_SERVER_OFFSET + COM_PORT_PURGE_DATA;

// Our side of an option we want to use (BINARY, SGA, COM-PORT-OPTION); nullptr for any other.
TelnetOptionState* OurSide(TelnetSession& session, int option) {
    switch (option) {
        case TELNET_OPTION_BINARY: return &session.binaryUs;
        case TELNET_OPTION_SGA: return &session.sgaUs;
        case TELNET_OPTION_COM_PORT: return &session.comPortUs;
        default: return nullptr;
    }
}

// The server's side of the option, or nullptr for one we never want it to use
// (all but BINARY and SGA: the server is no COM-PORT client).
TelnetOptionState* ServerSide(TelnetSession& session, int option) {
    switch (option) {
        case TELNET_OPTION_BINARY: return &session.binaryHim;
        case TELNET_OPTION_SGA: return &session.sgaHim;
        default: return nullptr;
    }
}

void Queue(TelnetSession& session, int verb, int option) {
    if (session.pendingCount + 3 > TELNET_PENDING_SIZE) {
        if (session.repliesLost < INT_MAX) ++session.repliesLost;
        return;
    }
    unsigned char* reply = session.pending + session.pendingCount;
    reply[0] = TELNET_IAC;
    reply[1] = static_cast<unsigned char>(verb);
    reply[2] = static_cast<unsigned char>(option);
    session.pendingCount += 3;
}

// RFC 1143 for an option we only ever enable: a request (the other side asks for Yes while we
// are not there) is agreed to when we want the option and refused otherwise; an answer to our
// own request (state Requested) changes the state and is not answered; a message that changes
// nothing is not answered either. An option refused or turned off stays off for the session,
// so each is agreed to at most once and no peer, not even one that sends back every byte it
// gets, can keep the negotiation going.
void Negotiate(TelnetSession& session, TelnetOptionState* state, bool enable, int option,
               int agree, int refuse) {
    if (state == nullptr) {  // never wanted: a request is refused; a refusal needs no answer
        if (enable) Queue(session, refuse, option);
        return;
    }
    if (enable) {
        if (*state == TelnetOptionState::Refused) {
            Queue(session, refuse, option);
            return;
        }
        if (*state == TelnetOptionState::No) Queue(session, agree, option);  // from Requested: the answer
        *state = TelnetOptionState::Yes;
    } else {
        if (*state == TelnetOptionState::Yes) Queue(session, refuse, option);  // acknowledge turning it off
        if (*state != TelnetOptionState::No) *state = TelnetOptionState::Refused;
    }
}

void Record(TelnetSession& session, ComPortSetting setting, std::uint32_t value) {
    ComPortAck& ack = session.acks[static_cast<int>(setting)];
    if (ack.count < INT_MAX) ++ack.count;
    ack.value = value;
}

// A whole subnegotiation has arrived: keep what the server answered to our COM-PORT commands.
// Notifications, other options, malformed and overlong ones are ignored.
void EndSubnegotiation(TelnetSession& session) {
    const int length = session.subnegotiationKept;
    const unsigned char* sb = session.subnegotiation;
    if (session.subnegotiationBroken || length < 2 || length > TELNET_SUBNEGOTIATION_MAX) return;
    if (sb[0] != TELNET_OPTION_COM_PORT || session.comPortUs != TelnetOptionState::Yes) return;
    const unsigned char* value = sb + 2;
    const int valueLength = length - 2;
    switch (sb[1]) {
        case COM_PORT_REPLY_BAUDRATE:
            if (valueLength == 4) {
                const std::uint32_t baud = static_cast<std::uint32_t>(value[0]) << 24 |
                                           static_cast<std::uint32_t>(value[1]) << 16 |
                                           static_cast<std::uint32_t>(value[2]) << 8 | value[3];
                Record(session, ComPortSetting::BaudRate, baud);
            }
            return;
        case COM_PORT_REPLY_SUSPEND: session.flowSuspended = true; return;
        case COM_PORT_REPLY_RESUME: session.flowSuspended = false; return;
        default: break;
    }
    if (valueLength != 1) return;
    switch (sb[1]) {
        case COM_PORT_REPLY_DATASIZE: Record(session, ComPortSetting::DataSize, value[0]); return;
        case COM_PORT_REPLY_PARITY: Record(session, ComPortSetting::Parity, value[0]); return;
        case COM_PORT_REPLY_STOPSIZE: Record(session, ComPortSetting::StopSize, value[0]); return;
        case COM_PORT_REPLY_PURGE: Record(session, ComPortSetting::Purge, value[0]); return;
        case COM_PORT_REPLY_CONTROL:
            switch (value[0]) {
                case 1: case 2: case 3: case 17: case 19:  // none, XON/XOFF, hardware, DCD, DSR
                    Record(session, ComPortSetting::FlowControl, value[0]);
                    return;
                case 8: case 9: Record(session, ComPortSetting::Dtr, value[0]); return;
                case 11: case 12: Record(session, ComPortSetting::Rts, value[0]); return;
                default: return;  // BREAK, inbound flow control, or a request code that tells nothing
            }
        default: return;
    }
}

void KeepSubnegotiationByte(TelnetSession& session, unsigned char byte) {
    if (session.subnegotiationKept < TELNET_SUBNEGOTIATION_MAX) session.subnegotiation[session.subnegotiationKept] = byte;
    // Counted on beyond the buffer (up to one past it), so an overlong one is known as such.
    if (session.subnegotiationKept <= TELNET_SUBNEGOTIATION_MAX) ++session.subnegotiationKept;
}

// A data byte: from a server that does not send binary, the NUL of NVT's CR NUL is no data.
void Deliver(TelnetSession& session, unsigned char byte, unsigned char* data, int& n) {
    const bool nvtNul = byte == 0 && session.afterCr && session.binaryHim != TelnetOptionState::Yes;
    session.afterCr = byte == '\r';
    if (!nvtNul) data[n++] = byte;
}

int WriteSubnegotiation(int command, const unsigned char* value, int length, unsigned char* out) {
    int n = 0;
    out[n++] = TELNET_IAC;
    out[n++] = TELNET_SB;
    out[n++] = TELNET_OPTION_COM_PORT;
    out[n++] = static_cast<unsigned char>(command);
    n += TelnetEncodeData(value, length, out + n);
    out[n++] = TELNET_IAC;
    out[n++] = TELNET_SE;
    return n;
}

}  // namespace

int TelnetStart(TelnetSession& session, unsigned char* out) {
    session = TelnetSession{};
    const unsigned char requests[TELNET_START_SIZE] = {
        TELNET_IAC, TELNET_WILL, TELNET_OPTION_COM_PORT,
        TELNET_IAC, TELNET_DO, TELNET_OPTION_BINARY,
        TELNET_IAC, TELNET_WILL, TELNET_OPTION_BINARY,
        TELNET_IAC, TELNET_DO, TELNET_OPTION_SGA,
        TELNET_IAC, TELNET_WILL, TELNET_OPTION_SGA,
    };
    std::memcpy(out, requests, sizeof requests);
    session.comPortUs = session.binaryHim = session.binaryUs = session.sgaHim = session.sgaUs =
        TelnetOptionState::Requested;
    return TELNET_START_SIZE;
}

int TelnetReceive(TelnetSession& session, const unsigned char* in, int count, unsigned char* data) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char byte = in[i];
        // A subnegotiation at its bound may still end (IAC SE); anything else means its end was
        // lost, and what comes from here on is data (an IAC already read starts a command).
        if (session.subnegotiationLength >= session.subnegotiationBound) {
            if (session.decoder == TelnetDecoder::Subnegotiation && byte != TELNET_IAC)
                session.decoder = TelnetDecoder::Data;
            else if (session.decoder == TelnetDecoder::SubnegotiationCommand && byte != TELNET_SE)
                session.decoder = TelnetDecoder::Command;
        }
        switch (session.decoder) {
            case TelnetDecoder::Data:
                if (byte == TELNET_IAC) session.decoder = TelnetDecoder::Command;
                else Deliver(session, byte, data, n);
                break;
            case TelnetDecoder::Command:
                session.decoder = TelnetDecoder::Data;
                if (byte == TELNET_IAC) {
                    Deliver(session, byte, data, n);
                } else if (byte >= TELNET_WILL) {
                    session.verb = byte;
                    session.decoder = TelnetDecoder::Option;
                } else if (byte == TELNET_SB) {
                    session.subnegotiationKept = 0;
                    session.subnegotiationLength = 0;
                    session.subnegotiationBound = TELNET_SUBNEGOTIATION_BOUND;
                    session.subnegotiationBroken = false;
                    session.decoder = TelnetDecoder::Subnegotiation;
                }
                // Any other byte is a command without effect here (NOP, GA, DM, AYT, a stray SE...).
                break;
            case TelnetDecoder::Option:
                session.decoder = TelnetDecoder::Data;
                if (session.verb == TELNET_DO || session.verb == TELNET_DONT)
                    Negotiate(session, OurSide(session, byte), session.verb == TELNET_DO, byte,
                              TELNET_WILL, TELNET_WONT);
                else
                    Negotiate(session, ServerSide(session, byte), session.verb == TELNET_WILL, byte,
                              TELNET_DO, TELNET_DONT);
                break;
            case TelnetDecoder::Subnegotiation:
                if (session.subnegotiationLength++ == 0 && byte == TELNET_OPTION_COM_PORT)
                    session.subnegotiationBound = COM_PORT_SUBNEGOTIATION_BOUND;
                if (byte == TELNET_IAC) session.decoder = TelnetDecoder::SubnegotiationCommand;
                else KeepSubnegotiationByte(session, byte);
                break;
            case TelnetDecoder::SubnegotiationCommand:
                session.decoder = TelnetDecoder::Subnegotiation;
                if (byte == TELNET_SE) {
                    EndSubnegotiation(session);
                    session.decoder = TelnetDecoder::Data;
                    break;
                }
                ++session.subnegotiationLength;
                if (byte == TELNET_IAC) KeepSubnegotiationByte(session, byte);
                else session.subnegotiationBroken = true;  // still skipped up to its IAC SE or its bound
                break;
        }
    }
    return n;
}

int TelnetPending(TelnetSession& session, unsigned char* out, int size) {
    const int n = size < session.pendingCount ? size : session.pendingCount;
    if (n <= 0) return 0;
    std::memcpy(out, session.pending, static_cast<size_t>(n));
    session.pendingCount -= n;
    std::memmove(session.pending, session.pending + n, static_cast<size_t>(session.pendingCount));
    return n;
}

int TelnetEncodeData(const unsigned char* in, int count, unsigned char* out) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        out[n++] = in[i];
        if (in[i] == TELNET_IAC) out[n++] = TELNET_IAC;
    }
    return n;
}

int ComPortSetBaudRate(std::uint32_t baud, unsigned char* out) {
    const unsigned char value[4] = {
        static_cast<unsigned char>(baud >> 24), static_cast<unsigned char>((baud >> 16) & 0xFF),
        static_cast<unsigned char>((baud >> 8) & 0xFF), static_cast<unsigned char>(baud & 0xFF)};
    return WriteSubnegotiation(COM_PORT_SET_BAUDRATE, value, 4, out);
}

int ComPortCommand(int command, int value, unsigned char* out) {
    const unsigned char byte = static_cast<unsigned char>(value);
    return WriteSubnegotiation(command, &byte, 1, out);
}

int ComPortLineSettings(unsigned char* out) {
    int n = ComPortSetBaudRate(9600, out);
    n += ComPortCommand(COM_PORT_SET_DATASIZE, 8, out + n);
    n += ComPortCommand(COM_PORT_SET_PARITY, COM_PORT_PARITY_NONE, out + n);
    n += ComPortCommand(COM_PORT_SET_STOPSIZE, COM_PORT_STOPSIZE_1, out + n);
    n += ComPortCommand(COM_PORT_SET_CONTROL, COM_PORT_CONTROL_NO_FLOW, out + n);
    n += ComPortCommand(COM_PORT_SET_CONTROL, COM_PORT_CONTROL_DTR_OFF, out + n);
    n += ComPortCommand(COM_PORT_SET_CONTROL, COM_PORT_CONTROL_RTS_OFF, out + n);
    return n;
}

bool TelnetComPortAgreed(const TelnetSession& session) {
    return session.comPortUs == TelnetOptionState::Yes;
}

bool TelnetComPortRefused(const TelnetSession& session) {
    return session.comPortUs == TelnetOptionState::Refused;
}

bool TelnetBinaryAgreed(const TelnetSession& session) {
    return session.binaryUs == TelnetOptionState::Yes && session.binaryHim == TelnetOptionState::Yes;
}

bool TelnetInsideSubnegotiation(const TelnetSession& session) {
    return session.decoder == TelnetDecoder::Subnegotiation || session.decoder == TelnetDecoder::SubnegotiationCommand;
}

const ComPortAck& ComPortAcknowledged(const TelnetSession& session, ComPortSetting setting) {
    return session.acks[static_cast<int>(setting)];
}
