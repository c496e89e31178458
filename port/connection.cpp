/*
 * Keeps one connection for the whole program and makes it again only when the address differs or
 * the socket is no longer open. Connect splits the address, resolves it within a bound, and races
 * the resolved addresses: each attempt starts when those before it had their share of the connect
 * time left, the first to complete wins, and every other attempt is closed. The winning address is
 * stored and goes first at the next connect. Reply windows add a round trip, from a replaceable
 * measure, or else the connect time to a line's window, capped.
 */
#include "port/connection.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "port/host_lookup.h"

namespace {

// Starts with no socket, an empty url, generation 0, no answered address (length 0) and no least
// round trip (-1).
Connection kept = {{}, {NO_SOCKET}, 0, 0, false, 0, {}, -1};

RoundTripMeasure roundTripMeasure = SocketRoundTrips;

using Clock = std::chrono::steady_clock;

// An address of length 0 matches nothing, so before any address has answered the name service's
// order is kept as it is.
bool SameAddress(const SocketAddress& a, const SocketAddress& b) {
    return a.length > 0 && a.family == b.family && a.length == b.length &&
           std::memcmp(a.bytes, b.bytes, static_cast<size_t>(a.length)) == 0;
}

// The order the addresses are tried in: the name service's, but the one that answered last first.
void TryOrder(const ResolvedHost& resolved, const SocketAddress& answered, int* order) {
    // Two passes put every index into order exactly once: those equal to the answered address
    // first, then the rest, each pass in the name service's order.
    int n = 0;
    for (int i = 0; i < resolved.count; ++i)
        if (SameAddress(answered, resolved.addresses[i])) order[n++] = i;
    for (int i = 0; i < resolved.count; ++i)
        if (!SameAddress(answered, resolved.addresses[i])) order[n++] = i;
}

// Connects to the first of the addresses to answer within the connect bound, each started when
// those before it had their share of what was left of the time, or failed. Returns how long the
// address that answered took, or -1.
int Connect(Connection& connection, const char* url, int schemeLength) {
    char host[TCP_HOST_SIZE];
    char service[TCP_SERVICE_SIZE];
    if (!SplitHostAndPort(url + schemeLength, host, sizeof host, service, sizeof service)) return -1;
    ResolvedHost resolved;
    if (!ResolveHost(host, service, TCP_RESOLVE_MS, resolved)) return -1;
    int order[RESOLVED_MAX];
    TryOrder(resolved, connection.answered, order);
    Socket attempts[RESOLVED_MAX];
    Clock::time_point started[RESOLVED_MAX];
    for (Socket& attempt : attempts) attempt.handle = NO_SOCKET;
    int startedCount = 0;
    int pending = 0;
    const Deadline deadline(TCP_CONNECT_MS);
    Deadline nextStart(0);
    int winner = -1;
    while (winner < 0) {
        // A new attempt starts when none is pending (a failed start leaves pending unchanged, so
        // the next address goes at once) or the last one's share has run out, and only while
        // connect time remains.
        if (startedCount < resolved.count && (pending == 0 || nextStart.Expired()) && !deadline.Expired()) {
            const int k = startedCount++;
            started[k] = Clock::now();
            if (SocketConnectStart(attempts[k], resolved.addresses[order[k]])) ++pending;
            // The share is the time left split over the addresses not yet started: with 500 ms
            // left and 3 addresses, k = 0 gives the next start 166 ms; with 300 ms left at k = 1,
            // 150 ms.
            nextStart = Deadline(deadline.RemainingMs() / (resolved.count - k));  // this one's share
            continue;
        }
        if (pending == 0) break;
        // While addresses remain to be started, the wait also wakes at the next start time, so
        // that start is not delayed.
        const Deadline limit = startedCount < resolved.count ? Deadline::Earlier(deadline, nextStart) : deadline;
        bool connected = false;
        const int k = SocketConnectWait(attempts, startedCount, limit, connected);
        // Nothing completed before the limit: the loop goes round to start the next address or
        // give up.
        if (k < 0) {
            if (deadline.Expired()) break;  // the last look came too
            continue;
        }
        if (connected) {
            winner = k;
        } else {
            // A failed attempt stops being pending; when none is pending and all are started, the
            // loop ends above.
            SocketClose(attempts[k]);
            --pending;
        }
    }
    for (int k = 0; k < startedCount; ++k)
        if (k != winner) SocketClose(attempts[k]);
    if (winner < 0) return -1;
    connection.socket = attempts[winner];
    connection.answered = resolved.addresses[order[winner]];
    // Rounded up to whole milliseconds: a connect of 0.3 ms counts as 1.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - started[winner]).count());
}

}  // namespace

Connection& KeptConnection() { return kept; }

bool SplitHostAndPort(const char* address, char* host, int hostSize, char* service, int serviceSize) {
    const char* start = address;
    const char* hostEnd = nullptr;
    const char* colon = nullptr;
    if (*start == '[') {  // [IPv6]:port
        hostEnd = std::strchr(start, ']');
        // The closing bracket must be followed directly by the colon; the host is what lies
        // between the brackets.
        if (hostEnd == nullptr || hostEnd[1] != ':') return false;
        colon = hostEnd + 1;
        ++start;
    } else {
        colon = std::strrchr(start, ':');
        // Without brackets exactly one colon is allowed, so an IPv6 address not in brackets is
        // refused.
        if (colon == nullptr || std::memchr(start, ':', static_cast<size_t>(colon - start)) != nullptr) return false;
        hostEnd = colon;
    }
    const int hostLength = static_cast<int>(hostEnd - start);
    if (hostLength <= 0 || hostLength >= hostSize) return false;
    for (const char* c = start; c < hostEnd; ++c)
        if (*c == '/' || *c == '@' || *c == '[' || *c == ']' || static_cast<unsigned char>(*c) <= ' ') return false;
    const char* digits = colon + 1;
    long port = 0;
    int length = 0;
    for (; digits[length] != '\0'; ++length) {
        // At most five digits, so the sum cannot overflow; leading zeros are accepted and dropped
        // when service is printed.
        if (digits[length] < '0' || digits[length] > '9' || length >= 5) return false;
        port = port * 10 + (digits[length] - '0');
    }
    if (length == 0 || port < 1 || port > 65535 || serviceSize <= length) return false;
    std::snprintf(host, static_cast<size_t>(hostSize), "%.*s", hostLength, start);
    std::snprintf(service, static_cast<size_t>(serviceSize), "%ld", port);
    return true;
}

void ConnectionDrop(Connection& connection) {
    SocketClose(connection.socket);
    connection.url[0] = '\0';
}

bool ConnectionEnsure(Connection& connection, const char* url, int schemeLength) {
    if (connection.socket.handle != NO_SOCKET) {
        // Reused only for the very same url while still open; any other case drops it and connects
        // anew.
        if (std::strcmp(connection.url, url) == 0 && SocketStillOpen(connection.socket)) return true;
        ConnectionDrop(connection);
    }
    const int connectMs = Connect(connection, url, schemeLength);
    if (connectMs < 0) return false;
    // The url is stored only once a connect succeeded, so a failed one leaves the connection
    // without an address.
    std::snprintf(connection.url, sizeof connection.url, "%s", url);
    connection.connectMs = connectMs;
    connection.repliesSwallowed = 0;
    connection.leastRoundTripUs = -1;
    // Counts only successful connects, so a caller comparing it before and after sees whether this
    // call made a new one.
    ++connection.generation;
    return true;
}

int NetworkReplyWindowMs(int lineWindowMs, long long roundTripUs, int connectMs) {
    // A round trip of 1500 us adds 2 ms; without one the connect time is added; a negative
    // addition is ignored, and the sum is capped at 120000.
    const long long extraMs = roundTripUs >= 0 ? (roundTripUs + 999) / 1000 : connectMs;
    const long long window = lineWindowMs + (extraMs > 0 ? extraMs : 0);
    constexpr long long LONGEST = 60000 + 60000;  // a user's longest window and a very slow link
    return static_cast<int>(window < LONGEST ? window : LONGEST);
}

void SetRoundTripMeasure(RoundTripMeasure measure) { roundTripMeasure = measure != nullptr ? measure : SocketRoundTrips; }

SocketRoundTrip ConnectionRoundTrip(Connection& connection) {
    SocketRoundTrip trip = roundTripMeasure(connection.socket);
    if (trip.leastUs >= 0 || trip.smoothedUs < 0) return trip;  // the system's own least, or nothing told
    // Where the system keeps no least: the least of its estimates so far and of the handshake's time.
    long long least = trip.smoothedUs;
    // The connect time, in milliseconds, is compared as microseconds.
    if (connection.connectMs * 1000LL < least) least = connection.connectMs * 1000LL;
    // Between connects the stored least only goes down; each new connect resets it to -1.
    if (connection.leastRoundTripUs < 0 || least < connection.leastRoundTripUs) connection.leastRoundTripUs = least;
    trip.leastUs = connection.leastRoundTripUs;
    return trip;
}
