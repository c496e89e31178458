// A serial device server that speaks Telnet with the COM-PORT-OPTION (rfc2217://HOST:PORT):
// each new connection is negotiated (BINARY both ways, SUPPRESS-GO-AHEAD, the COM-PORT-OPTION)
// and its line set to 9600 8N1 with no flow control, within a second or it is a port error.
// Data goes with FFh doubled; the Telnet commands the server sends are taken out of the data
// wherever they fall, also in the middle of a reply. While the server has flow suspended
// (FLOWCONTROL-SUSPEND), nothing at all is sent to it, not even answers to its requests.
#include <cstdint>
#include <initializer_list>

#include "platform/serial_port.h"
#include "port/network_port.h"
#include "port/telnet.h"

namespace {

constexpr int OPENING_MS = 1000;  // the whole negotiation

struct Session {
    TelnetSession telnet;
    unsigned notes;  // NETWORK_NOTE_... of the last connection negotiated
};
Session session = {{}, 0};

// Sends the replies the server is owed (answers to its requests), unless it asked for nothing
// to be sent: they then wait for its FLOWCONTROL-RESUME.
void SendOwed(Socket& socket) {
    if (session.telnet.flowSuspended) return;
    unsigned char owed[TELNET_PENDING_SIZE];
    const int count = TelnetPending(session.telnet, owed, sizeof owed);
    if (count > 0) SocketSend(socket, owed, count, Deadline(SERIAL_WRITE_CONSTANT_MS));
}

// The bytes are received aside and only their data is written into data: the link counts on
// every byte of its frame that did not arrive being 0, also where commands came instead.
int ReceiveData(Socket& socket, unsigned char* data, int count, int& wire) {
    unsigned char received[2 * SERIAL_QUEUE_BYTES_MAX];
    if (count > static_cast<int>(sizeof received)) count = sizeof received;
    const int n = SocketReceive(socket, received, count);
    wire = n > 0 ? n : 0;
    if (n <= 0) return n;
    SocketAcknowledgeAtOnce(socket);
    const int got = TelnetReceive(session.telnet, received, n, data);
    SendOwed(socket);
    return got;
}

// Reads and answers the server until done() or the deadline; false when the connection ended or
// time ran out first. Data that comes meanwhile is from before this connection's line was set.
template <typename Done>
bool Await(Socket& socket, const Deadline& deadline, Done done) {
    unsigned char data[256];
    while (!done()) {
        if (deadline.Expired() || !SocketWaitReadable(socket, deadline)) return false;
        int wire = 0;
        if (ReceiveData(socket, data, sizeof data, wire) < 0) return false;
    }
    return true;
}

const ComPortSetting WAITED_FOR[] = {ComPortSetting::BaudRate, ComPortSetting::DataSize, ComPortSetting::Parity,
                                     ComPortSetting::StopSize, ComPortSetting::FlowControl};

bool LineSettingsAnswered() {
    for (const ComPortSetting setting : WAITED_FOR)
        if (ComPortAcknowledged(session.telnet, setting).count == 0) return false;
    return true;
}

// A server that cannot apply a setting answers with the one it has: the line is then not ours.
bool LineSettingsAsAsked() {
    const std::uint32_t asked[] = {SERIAL_BAUD_RATE, 8, COM_PORT_PARITY_NONE, COM_PORT_STOPSIZE_1,
                                   COM_PORT_CONTROL_NO_FLOW};
    for (int i = 0; i < 5; ++i)
        if (ComPortAcknowledged(session.telnet, WAITED_FOR[i]).value != asked[i]) return false;
    return true;
}

bool Negotiate(Connection& connection) {
    Socket& socket = connection.socket;
    const Deadline opening(OPENING_MS);
    unsigned char out[COM_PORT_LINE_SETTINGS_SIZE > TELNET_START_SIZE ? COM_PORT_LINE_SETTINGS_SIZE : TELNET_START_SIZE];
    int count = TelnetStart(session.telnet, out);
    if (SocketSend(socket, out, count, opening) < count) return false;
    if (!Await(socket, opening, [] {
            return TelnetComPortAgreed(session.telnet) || TelnetComPortRefused(session.telnet);
        }))
        return false;
    // Still a Telnet port, with its own line, when it refused the COM-PORT-OPTION.
    if (TelnetComPortAgreed(session.telnet)) {
        // Speed, framing and flow control are waited for; DTR and RTS go unanswered by some servers.
        count = ComPortLineSettings(out);
        if (SocketSend(socket, out, count, opening) < count) return false;
        if (!Await(socket, opening, LineSettingsAnswered)) return false;
    }
    // The server's answers to BINARY come with or before its answer to the COM-PORT-OPTION
    // (all were asked at once); one that has not answered by now is taken as sending NVT.
    session.notes = (TelnetComPortRefused(session.telnet) ? NETWORK_NOTE_COM_PORT_REFUSED : 0u) |
                    (TelnetComPortAgreed(session.telnet) && !LineSettingsAsAsked() ? NETWORK_NOTE_OTHER_SETTINGS : 0u) |
                    (!TelnetBinaryAgreed(session.telnet) ? NETWORK_NOTE_BINARY_REFUSED : 0u);
    return true;
}

int SendDoubled(const unsigned char* bytes, int count, unsigned char* wire) {
    return TelnetEncodeData(bytes, count, wire);
}

// The server drops what it holds from its line, in the same send as the request (the line
// being quiet: a purge sent earlier was seen to hold the server's bytes back for tens of
// milliseconds).
int PurgeServersInput(unsigned char* wire) {
    static_assert(COM_PORT_COMMAND_MAX <= NETWORK_BEFORE_REQUEST_MAX, "the purge fits before the request");
    if (TelnetComPortRefused(session.telnet)) return 0;
    return ComPortCommand(COM_PORT_PURGE_DATA, COM_PORT_PURGE_RECEIVE, wire);
}

bool FlowSuspended() { return session.telnet.flowSuspended; }

bool InsideSubnegotiation() { return TelnetInsideSubnegotiation(session.telnet); }

}  // namespace

const NetworkKind RFC2217_KIND = {Negotiate, ReceiveData, SendDoubled, PurgeServersInput, FlowSuspended,
                                  InsideSubnegotiation};

unsigned NetworkNotes() { return session.notes; }
