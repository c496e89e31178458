#include "platform/network_port.h"

#include "platform/serial_port.h"
#include "platform/timed_read.h"

namespace {

constexpr int DRAIN_BOUND_MS = 50;  // a peer that keeps sending is left to the next look
// Beyond the line's own gap limit and the round trip, what a device server may hold bytes back
// for (one was seen holding them 65 ms after a purge).
constexpr int SERVER_HOLD_MS = 100;

// Drops what has arrived, for at most DRAIN_BOUND_MS; returns the bytes that came off the wire.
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
        dropped += wire;
    }
    return dropped;
}

}  // namespace

bool NetworkOpen(NetworkPort& port, const NetworkKind& kind, const char* url, int schemeLength, int windowMs) {
    port.kind = &kind;
    port.connection = &KeptConnection();
    for (int attempt = 0; attempt < 2; ++attempt) {
        port.lost = false;
        port.droppedAtOpen = 0;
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
        port.droppedAtOpen = Drain(port);
        if (port.lost) {
            ConnectionDrop(*port.connection);
            continue;
        }
        const long long roundTripUs = SocketRoundTripUs(port.connection->socket);
        port.windowMs = windowMs > 0 ? windowMs
                                     : NetworkReplyWindowMs(SERIAL_READ_TOTAL_MS, roundTripUs, port.connection->connectMs);
        port.quietMs = NetworkReplyWindowMs(SERIAL_READ_INTERVAL_MS + SERVER_HOLD_MS, roundTripUs,
                                            port.connection->connectMs);
        return true;
    }
    return false;
}

int NetworkDiscard(NetworkPort& port) {
    const int dropped = Drain(port) + port.droppedAtOpen;
    port.droppedAtOpen = 0;
    if (dropped > 0) port.connection->heldBytesPossible = true;  // stale bytes: the server may hold more
    return dropped;
}

bool NetworkWaitInput(NetworkPort& port, int ms) {
    return !port.lost && SocketWaitReadable(port.connection->socket, Deadline(ms));
}

void NetworkWrite(NetworkPort& port, const unsigned char* bytes, int count) {
    if (port.lost) return;  // nothing goes on a dead connection; the next exchange makes a new one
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
    if (port.lost) return 0;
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
    if (got < count) port.connection->heldBytesPossible = true;  // what did not come may yet
    return got;
}

void NetworkClose(NetworkPort& port) {
    if (port.lost && port.connection != nullptr) ConnectionDrop(*port.connection);
    port.connection = nullptr;
}
