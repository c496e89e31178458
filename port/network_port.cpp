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

// Counts data bytes dropped, keeping the first of them.
void Dropped(NetworkPort& port, const unsigned char* data, int n) {
    for (int i = 0; i < n && port.dropped + i < NETWORK_FIRST_KEPT; ++i) port.droppedFirst[port.dropped + i] = data[i];
    port.dropped += n;
}

// Drops what has arrived, for at most DRAIN_BOUND_MS, into the count of bytes dropped (a
// server's commands are taken and answered, but do not count).
void Drain(NetworkPort& port) {
    unsigned char data[256];
    const Deadline bound(DRAIN_BOUND_MS);
    while (!bound.Expired()) {
        int wire = 0;
        const int n = port.kind->receive(port.connection->socket, data, sizeof data, wire);
        if (n < 0) {
            port.lost = true;
            break;
        }
        if (wire == 0) break;
        Dropped(port, data, n);
    }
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
        Dropped(port, data, n);
        if (limit.Expired() && port.kind->sendingSuspended()) return false;
    }
    return true;
}

}  // namespace

bool NetworkOpen(NetworkPort& port, const NetworkKind& kind, const char* url, int schemeLength, int windowMs,
                 int headWindowMs, bool seeLateBytes) {
    port.kind = &kind;
    port.connection = &KeptConnection();
    port.seeLateBytes = seeLateBytes;
    port.remade = false;
    port.dropped = 0;  // what the ended connection still gave stays counted: it is bytes the line carried
    for (int attempt = 0; attempt < 2; ++attempt) {
        port.lost = false;
        port.requestHeld = false;
        port.swallowed = false;
        const unsigned generation = port.connection->generation;
        if (!ConnectionEnsure(*port.connection, url, schemeLength)) return false;
        if (port.connection->generation != generation) {
            // A connection made again after an earlier one: the line went unwatched meanwhile.
            if (generation != 0) port.remade = true;
            if (!kind.opening(*port.connection)) {
                ConnectionDrop(*port.connection);
                return false;
            }
            port.connection->heldBytesPossible = true;  // the line's bytes from before its settings
        }
        // What waits from an earlier exchange goes now; a server that closed the connection
        // behind it is found here, and the connection made again before anything is sent.
        Drain(port);
        if (port.lost) {
            ConnectionDrop(*port.connection);
            port.remade = true;
            continue;
        }
        // Measured again before each request: the whole window and the wait for quiet count the
        // smoothed round trip, which a peer's delayed acknowledgements only lengthen.
        const SocketRoundTrip roundTrip = ConnectionRoundTrip(*port.connection);
        const int connectMs = port.connection->connectMs;
        port.windowMs = windowMs > 0 ? windowMs : NetworkReplyWindowMs(SERIAL_READ_TOTAL_MS, roundTrip.smoothedUs, connectMs);
        // The request's wire time and the instrument's turnaround happen at the server, after
        // the round trip's first half; the reply's head comes back in its second. The least
        // round trip: the path's own time, not the peer's wait to acknowledge. A head that
        // comes later, the path slower than at its best, is not lost: it is a late reply,
        // which the caller sees (seeLateBytes) within the whole window.
        port.headWindowMs =
            headWindowMs > 0 ? NetworkReplyWindowMs(headWindowMs, roundTrip.leastUs, connectMs) : port.windowMs;
        port.quietMs = NetworkReplyWindowMs(SERIAL_READ_INTERVAL_MS + SERVER_HOLD_MS, roundTrip.smoothedUs, connectMs);
        if (AwaitSending(port, Deadline(port.windowMs))) return true;
        if (port.lost) ConnectionDrop(*port.connection);  // else kept: the next exchange waits again
        return false;
    }
    return false;
}

int NetworkDiscard(NetworkPort& port, unsigned char* first, int firstSize) {
    Drain(port);
    const int dropped = port.dropped;
    for (int i = 0; i < dropped && i < firstSize && i < NETWORK_FIRST_KEPT; ++i) first[i] = port.droppedFirst[i];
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
            Dropped(port, data, n);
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
    if (port.kind->beforeRequest != nullptr && port.connection->heldBytesPossible && !port.seeLateBytes)
        first = port.kind->beforeRequest(wire);
    port.connection->heldBytesPossible = false;
    const int length = first + port.kind->encode(bytes, count, wire + first);
    // The serial port's write bound, for the request's bytes on the server's line.
    const Deadline bound(SERIAL_WRITE_PER_BYTE_MS * count + SERIAL_WRITE_CONSTANT_MS);
    if (SocketSend(port.connection->socket, wire, length, bound) < length) port.lost = true;
}

namespace {

int ReadWithin(NetworkPort& port, unsigned char* bytes, int count, int windowMs) {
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
    const int got = TimedRead(bytes, count, ReadRule{Deadline(windowMs), 0}, wait, readSome, ended);
    if (ended) port.lost = true;
    if (got < count) {
        port.connection->heldBytesPossible = true;  // what did not come may yet
        if (kind.insideCommand != nullptr && kind.insideCommand()) port.swallowed = true;
    }
    return got;
}

}  // namespace

int NetworkRead(NetworkPort& port, unsigned char* bytes, int count) { return ReadWithin(port, bytes, count, port.windowMs); }

int NetworkReadHead(NetworkPort& port, unsigned char* bytes, int count) {
    if (port.headWindowMs == port.windowMs) return ReadWithin(port, bytes, count, port.windowMs);
    const int got = ReadWithin(port, bytes, 1, port.headWindowMs);
    return got == 1 && count > 1 ? 1 + ReadWithin(port, bytes + 1, count - 1, port.windowMs) : got;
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
