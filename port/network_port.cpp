#include "port/network_port.h"

#include "platform/serial_port.h"
#include "timing/timed_read.h"

namespace {

constexpr int DRAIN_BOUND_MS = 50;  // a peer that keeps sending is left to the next look
// Beyond the line's own gap limit and the round trip, what a device server may hold bytes back
// for (one was seen holding them 65 ms after a purge).
constexpr int SERVER_HOLD_MS = 100;
// Exchanges in a row whose reply went into a command without its end, after which the
// connection is made again (a new one starts a new Telnet session).
constexpr int REPLIES_SWALLOWED_MAX = 2;

// Drops what has arrived, for at most DRAIN_BOUND_MS; returns the data bytes dropped (a server's
// commands are taken and answered, but do not count).
int Drain(NetworkPort& port) {
    unsigned char data[256];
    int dropped = 0;
    const Deadline bound(DRAIN_BOUND_MS);
    while (!bound.Expired()) {
        int wire = 0;
        const int n = port.kind->receive(port.connection->socket, data, sizeof data, wire);
        if (n < 0) {
            port.lost = true;
            break;
        }
        if (wire == 0) break;
        dropped += n;
    }
    return dropped;
}

// Waits, until limit, for the server to let bytes be sent again, taking what it sends meanwhile
// (data that comes before the request is stale, and dropped). False when it did not.
bool AwaitSending(NetworkPort& port, const Deadline& limit) {
    if (port.kind->sendingSuspended == nullptr) return true;
    unsigned char data[256];
    while (port.kind->sendingSuspended()) {
        if (!SocketWaitReadable(port.connection->socket, limit)) return false;
        int wire = 0;
        const int n = port.kind->receive(port.connection->socket, data, sizeof data, wire);
        if (n < 0) {
            port.lost = true;
            return false;
        }
        if (n > 0) port.connection->heldBytesPossible = true;
        port.dropped += n;
        if (limit.Expired() && port.kind->sendingSuspended()) return false;
    }
    return true;
}

}  // namespace

bool NetworkOpen(NetworkPort& port, const NetworkKind& kind, const char* url, int schemeLength, int windowMs) {
    port.kind = &kind;
    port.connection = &KeptConnection();
    for (int attempt = 0; attempt < 2; ++attempt) {
        port.lost = false;
        port.requestHeld = false;
        port.swallowed = false;
        port.dropped = 0;
        const unsigned generation = port.connection->generation;
        if (!ConnectionEnsure(*port.connection, url, schemeLength)) return false;
        if (port.connection->generation != generation) {
            if (!kind.opening(*port.connection)) {
                ConnectionDrop(*port.connection);
                return false;
            }
            port.connection->heldBytesPossible = true;  // the line's bytes from before its settings
        }
        // What waits from an earlier exchange goes now; a server that closed the connection
        // behind it is found here, and the connection made again before anything is sent.
        port.dropped = Drain(port);
        if (port.lost) {
            ConnectionDrop(*port.connection);
            continue;
        }
        const long long roundTripUs = ConnectionRoundTripUs(*port.connection);
        port.windowMs = windowMs > 0 ? windowMs
                                     : NetworkReplyWindowMs(SERIAL_READ_TOTAL_MS, roundTripUs, port.connection->connectMs);
        port.quietMs = NetworkReplyWindowMs(SERIAL_READ_INTERVAL_MS + SERVER_HOLD_MS, roundTripUs,
                                            port.connection->connectMs);
        if (AwaitSending(port, Deadline(port.windowMs))) return true;
        if (port.lost) ConnectionDrop(*port.connection);  // else kept: the next exchange waits again
        return false;
    }
    return false;
}

int NetworkDiscard(NetworkPort& port) {
    const int dropped = Drain(port) + port.dropped;
    port.dropped = 0;
    if (dropped > 0) port.connection->heldBytesPossible = true;  // stale bytes: the server may hold more
    return dropped;
}

bool NetworkWaitInput(NetworkPort& port, int ms) {
    if (port.lost) return false;
    const Deadline limit(ms);
    unsigned char data[256];
    while (SocketWaitReadable(port.connection->socket, limit)) {
        int wire = 0;
        const int n = port.kind->receive(port.connection->socket, data, sizeof data, wire);
        if (n < 0) {
            port.lost = true;
            return false;
        }
        if (n > 0) {
            port.dropped += n;
            return true;
        }
        if (limit.Expired()) break;  // commands only, and the time is up
    }
    return false;
}

void NetworkWrite(NetworkPort& port, const unsigned char* bytes, int count) {
    if (port.lost) return;  // nothing goes on a dead connection; the next exchange makes a new one
    // A server that asked for nothing to be sent after the opening is waited for too.
    if (!AwaitSending(port, Deadline(port.windowMs))) {
        port.requestHeld = true;
        return;
    }
    if (count > SERIAL_QUEUE_BYTES_MAX) count = SERIAL_QUEUE_BYTES_MAX;
    // What must go first (rfc2217: the purge) goes in the same send as the request, so the
    // server gets both at once. Not after an exchange that went well on a quiet line: a purge
    // holds a server's next bytes back (ser2net: 17 ms an exchange), and there is nothing in its
    // buffer to drop.
    unsigned char wire[NETWORK_BEFORE_REQUEST_MAX + 2 * SERIAL_QUEUE_BYTES_MAX];
    int first = 0;
    if (port.kind->beforeRequest != nullptr && port.connection->heldBytesPossible) first = port.kind->beforeRequest(wire);
    port.connection->heldBytesPossible = false;
    const int length = first + port.kind->encode(bytes, count, wire + first);
    // The serial port's write bound, for the request's bytes on the server's line.
    const Deadline bound(SERIAL_WRITE_PER_BYTE_MS * count + SERIAL_WRITE_CONSTANT_MS);
    if (SocketSend(port.connection->socket, wire, length, bound) < length) port.lost = true;
}

int NetworkRead(NetworkPort& port, unsigned char* bytes, int count) {
    if (port.lost || port.requestHeld) return 0;  // no request went: no reply can come
    Socket& socket = port.connection->socket;
    const NetworkKind& kind = *port.kind;
    const auto wait = [&socket](const Deadline& limit) { return SocketWaitReadable(socket, limit); };
    const auto readSome = [&socket, &kind](unsigned char* into, int wanted, int& got) {
        int wire = 0;
        const int n = kind.receive(socket, into, wanted, wire);
        got = n > 0 ? n : 0;
        return n > 0 ? ReadStep::Data : n == 0 ? ReadStep::Nothing : ReadStep::Ended;
    };
    // Each read has its window, as on a serial line, but no gap rule.
    bool ended = false;
    const int got = TimedRead(bytes, count, ReadRule{Deadline(port.windowMs), 0}, wait, readSome, ended);
    if (ended) port.lost = true;
    if (got < count) {
        port.connection->heldBytesPossible = true;  // what did not come may yet
        if (kind.insideCommand != nullptr && kind.insideCommand()) port.swallowed = true;
    }
    return got;
}

void NetworkClose(NetworkPort& port) {
    if (port.connection == nullptr) return;
    Connection& connection = *port.connection;
    // A reply that went into a command whose end was lost (a subnegotiation without IAC SE) is
    // gone, and so will the next ones be, up to the command's bound: a new connection starts
    // afresh. Not at once: one such read may be a command that is merely slow to end.
    bool remake = false;
    if (port.swallowed) remake = ++connection.repliesSwallowed >= REPLIES_SWALLOWED_MAX;
    else connection.repliesSwallowed = 0;
    if (port.lost || remake) ConnectionDrop(connection);
    port.connection = nullptr;
}
