// A serial device server over raw TCP: the bytes on the connection are the bytes on its line.
#include "platform/network_port.h"
#include "platform/serial_port.h"
#include "platform/timed_read.h"

namespace {

// sizeof of a character array counts its closing null, so one less is the length of the scheme
// text alone, handed to ConnectionEnsure as schemeLength.
constexpr int SCHEME_LENGTH = sizeof TCP_SCHEME - 1;

}  // namespace

// Every port points at the one KeptConnection, and its per-exchange state is reset before
// ConnectionEnsure, so a failed open leaves no lost flag or reply deadline from an earlier
// exchange.
bool NetworkOpenConnection(NetworkPort& port, const char* url, int schemeLength, int windowMs) {
    port.connection = &KeptConnection();
    port.lost = false;
    // Already expired until NetworkSend starts the reply window.
    port.reply = Deadline(0);
    port.droppedAtOpen = 0;
    if (!ConnectionEnsure(*port.connection, url, schemeLength)) return false;
    // A windowMs of zero or less asks for a derived window, built from the serial read total, the
    // measured round trip and the time the connect took.
    port.windowMs = windowMs > 0 ? windowMs
                                 : NetworkReplyWindowMs(SERIAL_READ_TOTAL_MS, SocketRoundTripUs(port.connection->socket),
                                                        port.connection->connectMs);
    return true;
}

bool TcpOpen(NetworkPort& port, const char* url, int windowMs) {
    // At most two tries: the kept connection may prove closed by the server, and one fresh
    // connection replaces it; a second loss fails the open.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!NetworkOpenConnection(port, url, SCHEME_LENGTH, windowMs)) return false;
        // What waits from an earlier exchange goes now; a server that closed the connection
        // behind it is found here, and the connection made again before anything is sent.
        bool lost = false;
        port.droppedAtOpen = ConnectionDiscard(*port.connection, lost);
        if (!lost) return true;
        ConnectionDrop(*port.connection);
    }
    return false;
}

// The bytes dropped at open are added once and then cleared, so the next discard does not count
// them again.
int TcpDiscard(NetworkPort& port) {
    bool lost = false;
    const int dropped = ConnectionDiscard(*port.connection, lost) + port.droppedAtOpen;
    port.droppedAtOpen = 0;
    if (lost) port.lost = true;
    return dropped;
}

bool NetworkWaitInput(NetworkPort& port, int ms) {
    return !port.lost && SocketWaitReadable(port.connection->socket, Deadline(ms));
}

void NetworkSend(NetworkPort& port, const unsigned char* bytes, int count, int lineBytes) {
    // The bound grows with lineBytes, not with count, so the caller sizes it to what crosses the
    // serial line.
    const Deadline bound(SERIAL_WRITE_PER_BYTE_MS * lineBytes + SERIAL_WRITE_CONSTANT_MS);
    if (SocketSend(port.connection->socket, bytes, count, bound) < count) port.lost = true;
    // The reply window starts after the send, even when the send failed.
    port.reply = Deadline(port.windowMs);
}

void TcpWrite(NetworkPort& port, const unsigned char* bytes, int count) { NetworkSend(port, bytes, count, count); }

int TcpRead(NetworkPort& port, unsigned char* bytes, int count) {
    if (port.lost) return 0;
    Socket& socket = port.connection->socket;
    const auto wait = [&socket](const Deadline& limit) { return SocketWaitReadable(socket, limit); };
    const auto readSome = [&socket](unsigned char* into, int wanted, int& got) {
        const int n = SocketReceive(socket, into, wanted);
        got = n > 0 ? n : 0;
        return n > 0 ? ReadStep::Data : n == 0 ? ReadStep::Nothing : ReadStep::Ended;
    };
    bool ended = false;
    const int got = TimedRead(bytes, count, ReadRule{port.reply, 0}, wait, readSome, ended);
    if (ended) port.lost = true;
    return got;
}

// Only a lost connection is dropped; a sound one stays in KeptConnection for the next exchange.
void NetworkClose(NetworkPort& port) {
    if (port.lost && port.connection != nullptr) ConnectionDrop(*port.connection);
    port.connection = nullptr;
}
