// A serial device server that speaks Telnet with the COM-PORT-OPTION (rfc2217://HOST:PORT):
// each new connection is negotiated (BINARY both ways, SUPPRESS-GO-AHEAD, the COM-PORT-OPTION)
// and its line set to 9600 8N1 with no flow control, within a second or it is a port error.
// Data goes with FFh doubled; the Telnet commands the server sends are taken out of the data
// wherever they fall, also in the middle of a reply.
#include <initializer_list>

#include "platform/network_port.h"
#include "platform/serial_port.h"
#include "platform/telnet.h"
#include "platform/timed_read.h"

namespace {

constexpr int SCHEME_LENGTH = sizeof RFC2217_SCHEME - 1;
constexpr int OPENING_MS = 1000;  // the whole negotiation

struct Session {
    TelnetSession telnet;
    unsigned generation;  // of the connection it was negotiated on; 0: none yet
    bool comPortRefused;  // the server runs its line as it was configured
};
Session session = {};

// Sends the replies the server is owed (answers to its requests).
void SendOwed(Socket& socket) {
    unsigned char owed[TELNET_PENDING_SIZE];
    const int count = TelnetPending(session.telnet, owed, sizeof owed);
    if (count > 0) SocketSend(socket, owed, count, Deadline(SERIAL_WRITE_CONSTANT_MS));
}

// What is there, up to count received bytes, with the Telnet commands taken out: the data bytes
// (0 when the bytes were all commands, or none came), -1 when the connection has ended. The
// bytes are received aside and only the data is written into data: the link counts on every
// byte of its frame that did not arrive being 0, also where commands came instead.
int ReceiveData(Socket& socket, unsigned char* data, int count) {
    unsigned char received[2 * SERIAL_QUEUE_BYTES_MAX];
    if (count > static_cast<int>(sizeof received)) count = sizeof received;
    const int n = SocketReceive(socket, received, count);
    if (n <= 0) return n;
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
        if (ReceiveData(socket, data, sizeof data) < 0) return false;
    }
    return true;
}

bool LineSettingsAcknowledged() {
    for (const ComPortSetting setting : {ComPortSetting::BaudRate, ComPortSetting::DataSize, ComPortSetting::Parity,
                                         ComPortSetting::StopSize, ComPortSetting::FlowControl})
        if (ComPortAcknowledged(session.telnet, setting).count == 0) return false;
    return true;
}

bool Negotiate(Socket& socket) {
    const Deadline opening(OPENING_MS);
    unsigned char out[COM_PORT_LINE_SETTINGS_SIZE > TELNET_START_SIZE ? COM_PORT_LINE_SETTINGS_SIZE : TELNET_START_SIZE];
    int count = TelnetStart(session.telnet, out);
    if (SocketSend(socket, out, count, opening) < count) return false;
    if (!Await(socket, opening, [] {
            return TelnetComPortAgreed(session.telnet) || TelnetComPortRefused(session.telnet);
        }))
        return false;
    session.comPortRefused = TelnetComPortRefused(session.telnet);
    if (session.comPortRefused) return true;  // still a Telnet port, with the server's own line settings
    // Speed, framing and flow control are waited for; DTR and RTS go unanswered by some servers.
    count = ComPortLineSettings(out);
    if (SocketSend(socket, out, count, opening) < count) return false;
    return Await(socket, opening, LineSettingsAcknowledged);
}

// The bytes waiting, their commands answered and their data dropped; returns how many data
// bytes went.
int DropData(NetworkPort& port) {
    unsigned char data[256];
    int dropped = 0;
    const Deadline bound(50);  // a peer that keeps sending is left to the next look
    while (!bound.Expired()) {
        const int n = ReceiveData(port.connection->socket, data, sizeof data);
        if (n < 0) {
            port.lost = true;
            break;
        }
        if (n == 0 && !SocketWaitReadable(port.connection->socket, Deadline(0))) break;
        dropped += n;
    }
    return dropped;
}

}  // namespace

bool Rfc2217Open(NetworkPort& port, const char* url, int windowMs) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!NetworkOpenConnection(port, url, SCHEME_LENGTH, windowMs)) return false;
        Connection& connection = *port.connection;
        if (session.generation != connection.generation) {
            session.generation = 0;
            if (!Negotiate(connection.socket)) {
                ConnectionDrop(connection);
                return false;
            }
            session.generation = connection.generation;
        }
        port.lost = false;
        port.droppedAtOpen = DropData(port);
        if (!port.lost) {
            port.purged = false;
            return true;
        }
        ConnectionDrop(connection);  // closed behind what was waiting: made again before sending
    }
    return false;
}

int Rfc2217Discard(NetworkPort& port) {
    if (!port.purged) {
        // The server drops what it holds from its line; what is already on the way is dropped here.
        unsigned char purge[COM_PORT_COMMAND_MAX];
        const int count = ComPortCommand(COM_PORT_PURGE_DATA, COM_PORT_PURGE_RECEIVE, purge);
        if (!session.comPortRefused) SocketSend(port.connection->socket, purge, count, Deadline(SERIAL_WRITE_CONSTANT_MS));
        port.purged = true;
    }
    const int dropped = DropData(port) + port.droppedAtOpen;
    port.droppedAtOpen = 0;
    return dropped;
}

void Rfc2217Write(NetworkPort& port, const unsigned char* bytes, int count) {
    unsigned char encoded[2 * (SERIAL_QUEUE_BYTES_MAX)];
    if (count > SERIAL_QUEUE_BYTES_MAX) count = SERIAL_QUEUE_BYTES_MAX;
    NetworkSend(port, encoded, TelnetEncodeData(bytes, count, encoded), count);
}

int Rfc2217Read(NetworkPort& port, unsigned char* bytes, int count) {
    if (port.lost) return 0;
    Socket& socket = port.connection->socket;
    const auto wait = [&socket](const Deadline& limit) { return SocketWaitReadable(socket, limit); };
    const auto readSome = [&socket](unsigned char* into, int wanted, int& got) {
        const int n = ReceiveData(socket, into, wanted);
        got = n > 0 ? n : 0;
        return n > 0 ? ReadStep::Data : n == 0 ? ReadStep::Nothing : ReadStep::Ended;
    };
    bool ended = false;
    const int got = TimedRead(bytes, count, ReadRule{port.reply, 0}, wait, readSome, ended);
    if (ended) port.lost = true;
    return got;
}

bool NetworkLineSettingsTaken() { return session.generation == 0 || !session.comPortRefused; }
