// The client's side of a Telnet session (RFC 854, 855) with BINARY (RFC 856), SUPPRESS-GO-AHEAD
// (RFC 858) and COM-PORT-OPTION (RFC 2217), for a serial device server reached as
// rfc2217://HOST:PORT. Pure byte handling: no OS calls and no allocation. A command or a
// subnegotiation may be split across any two reads; the session carries the decoder between them.
//
// Negotiation follows RFC 1143's rules: only requests are answered, never answers, and a message
// that changes nothing is not answered. An option the server refused or turned off stays off for
// the session, so each is agreed to at most once and no loop is possible with any peer.
// Data is sent as binary (TelnetBinaryAgreed tells whether the server agreed to that); data from
// a server that does not send binary is read as RFC 854's NVT sends it: its CR NUL is a CR.
// A subnegotiation is bounded: one that runs past its bound without its end was never one, and
// the bytes from there on are data again, so a lost IAC SE cannot swallow the replies after it.
#pragma once

#include <cstdint>

// Telnet commands (RFC 854): IAC starts every one; FFh in data is sent as IAC IAC. The others
// (NOP, GA, DM, AYT...) are removed from the data without effect. A Synch's DM comes in the
// stream (the socket keeps urgent bytes there); the data before it is the line's, and is kept.
constexpr int TELNET_SE = 240;
constexpr int TELNET_SB = 250;
constexpr int TELNET_WILL = 251;
constexpr int TELNET_WONT = 252;
constexpr int TELNET_DO = 253;
constexpr int TELNET_DONT = 254;
constexpr int TELNET_IAC = 255;

constexpr int TELNET_OPTION_BINARY = 0;
constexpr int TELNET_OPTION_SGA = 3;        // SUPPRESS-GO-AHEAD
constexpr int TELNET_OPTION_COM_PORT = 44;  // COM-PORT-OPTION

// COM-PORT-OPTION commands the client sends; the server answers each with its code + 100.
constexpr int COM_PORT_SIGNATURE = 0;
constexpr int COM_PORT_SET_BAUDRATE = 1;
constexpr int COM_PORT_SET_DATASIZE = 2;
constexpr int COM_PORT_SET_PARITY = 3;
constexpr int COM_PORT_SET_STOPSIZE = 4;
constexpr int COM_PORT_SET_CONTROL = 5;
constexpr int COM_PORT_NOTIFY_LINESTATE = 6;
constexpr int COM_PORT_NOTIFY_MODEMSTATE = 7;
constexpr int COM_PORT_FLOWCONTROL_SUSPEND = 8;
constexpr int COM_PORT_FLOWCONTROL_RESUME = 9;
constexpr int COM_PORT_PURGE_DATA = 12;
constexpr int COM_PORT_SERVER_OFFSET = 100;

constexpr int COM_PORT_PARITY_NONE = 1;
constexpr int COM_PORT_STOPSIZE_1 = 1;
constexpr int COM_PORT_CONTROL_NO_FLOW = 1;  // outbound, or both ways
constexpr int COM_PORT_CONTROL_DTR_OFF = 9;
constexpr int COM_PORT_CONTROL_RTS_OFF = 12;
constexpr int COM_PORT_PURGE_RECEIVE = 1;    // the server's buffer of bytes from the line

constexpr int TELNET_START_SIZE = 15;         // five requests of three bytes
constexpr int TELNET_PENDING_SIZE = 96;       // 32 replies of three bytes
constexpr int TELNET_SUBNEGOTIATION_MAX = 8;  // option, command, value: the longest reply kept is 6
// The most bytes a subnegotiation may have between IAC SB and IAC SE, as they come off the wire
// (IAC IAC being two): a COM-PORT-OPTION one has its option, its command and 64 bytes of value;
// any other 1 KiB.
constexpr int COM_PORT_SUBNEGOTIATION_BOUND = 2 + 64;
constexpr int TELNET_SUBNEGOTIATION_BOUND = 1024;
constexpr int COM_PORT_COMMAND_MAX = 14;      // IAC SB 44 cmd, four value bytes all doubled, IAC SE
constexpr int COM_PORT_LINE_SETTINGS_SIZE = 10 + 6 * 7;  // the baud rate, then six one-byte commands

// One side of an option: ours (we WILL, the server answers DO or DONT) or the server's
// (it WILLs, we answer DO or DONT).
enum class TelnetOptionState : unsigned char {
    No,         // never negotiated
    Requested,  // we asked and wait for the answer
    Yes,
    Refused,    // the server said no, or turned it off: for the rest of the session
};

enum class TelnetDecoder : unsigned char {
    Data,
    Command,         // after IAC
    Option,          // after IAC WILL/WONT/DO/DONT: the option byte comes next
    Subnegotiation,  // after IAC SB, up to IAC SE or its bound
    SubnegotiationCommand,  // after IAC inside a subnegotiation
};

// What the server reported of the COM-PORT settings it took. SET-CONTROL's answer is sorted by
// its value: outbound flow control 1, 2, 3, 17, 19; DTR 8, 9; RTS 11, 12; the rest is ignored.
enum class ComPortSetting { BaudRate, DataSize, Parity, StopSize, FlowControl, Dtr, Rts, Purge };
constexpr int COM_PORT_SETTINGS = 8;

struct ComPortAck {
    int count;             // answers received (stops growing at INT_MAX)
    std::uint32_t value;   // the value of the last one
};

// Set up by TelnetStart (TelnetSession{} is a session in which nothing was asked yet).
struct TelnetSession {
    // Ours (us) and the server's (him), for BINARY and SGA; COM-PORT-OPTION is ours only.
    TelnetOptionState binaryUs, binaryHim, sgaUs, sgaHim, comPortUs;

    TelnetDecoder decoder;
    unsigned char verb;  // the WILL/WONT/DO/DONT waiting for its option byte
    unsigned char subnegotiation[TELNET_SUBNEGOTIATION_MAX];  // the option byte, then the rest
    int subnegotiationKept;    // its bytes, up to one past the buffer: enough to know it overlong
    int subnegotiationLength;  // its bytes as they came off the wire, up to one past its bound
    int subnegotiationBound;   // COM_PORT_SUBNEGOTIATION_BOUND or TELNET_SUBNEGOTIATION_BOUND
    bool subnegotiationBroken;  // IAC followed by neither IAC nor SE inside it
    bool afterCr;  // the last data byte was CR: from a server that does not send binary, a NUL now goes

    unsigned char pending[TELNET_PENDING_SIZE];  // replies owed to the server
    int pendingCount;
    int repliesLost;  // replies that found the buffer full (a server flooding requests)

    ComPortAck acks[COM_PORT_SETTINGS];
    bool flowSuspended;  // the server asked us to stop sending (FLOWCONTROL-SUSPEND)
};

// Resets the session and writes the opening requests into out (TELNET_START_SIZE bytes):
// IAC WILL COM-PORT-OPTION, IAC DO BINARY, IAC WILL BINARY, IAC DO SGA, IAC WILL SGA.
int TelnetStart(TelnetSession& session, unsigned char* out);

// Takes count bytes from the server. Writes their data bytes into data (room for count bytes;
// it may be in itself) and returns how many; queues the replies owed and records the COM-PORT
// answers. While the server does not send binary (it has not agreed to, or refused), a NUL
// after CR is dropped.
int TelnetReceive(TelnetSession& session, const unsigned char* in, int count, unsigned char* data);

// Moves up to size bytes of the queued replies into out and returns how many.
int TelnetPending(TelnetSession& session, unsigned char* out, int size);

// Writes count data bytes with every FFh doubled into out (room for 2 * count); returns the length.
int TelnetEncodeData(const unsigned char* in, int count, unsigned char* out);

// IAC SB COM-PORT-OPTION command value IAC SE, the value's FFh doubled, into out
// (COM_PORT_COMMAND_MAX bytes); returns the length.
int ComPortSetBaudRate(std::uint32_t baud, unsigned char* out);           // four bytes, network order
int ComPortCommand(int command, int value, unsigned char* out);           // a one-byte value
// 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS off, in that
// order (COM_PORT_LINE_SETTINGS_SIZE bytes). Sent without waiting for answers: a server need
// not answer the DTR and RTS commands of a line that has no such signals.
int ComPortLineSettings(unsigned char* out);

bool TelnetComPortAgreed(const TelnetSession& session);   // DO COM-PORT-OPTION received
bool TelnetComPortRefused(const TelnetSession& session);  // DONT COM-PORT-OPTION received, for good
bool TelnetBinaryAgreed(const TelnetSession& session);    // BINARY both ways
// The bytes received last went into a subnegotiation that has not ended yet.
bool TelnetInsideSubnegotiation(const TelnetSession& session);
const ComPortAck& ComPortAcknowledged(const TelnetSession& session, ComPortSetting setting);
