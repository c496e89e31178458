/*
 * Keeps one network connection for the process, reached through KeptConnection, and reconnects
 * only when the address changes or the socket has closed. Connecting splits host and port from the
 * text after the scheme, resolves them and tries each address under one shared deadline, giving
 * back the milliseconds taken. Each new connection raises the generation count, and
 * NetworkReplyWindowMs widens a reply window by the measured round trip or, lacking one, that
 * connect time.
 */
#include "platform/connection.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Starts with no socket, so the first ConnectionEnsure goes straight to connecting.
Connection kept = {{}, {NO_SOCKET}, 0, 0, false};

int Connect(const char* url, int schemeLength, Socket& socket) {
    char host[TCP_HOST_SIZE];
    char service[TCP_SERVICE_SIZE];
    if (!SplitHostAndPort(url + schemeLength, host, sizeof host, service, sizeof service)) return -1;
    ResolvedHost resolved;
    if (!ResolveHost(host, service, TCP_RESOLVE_MS, resolved)) return -1;
    const auto start = std::chrono::steady_clock::now();
    const Deadline deadline(TCP_CONNECT_MS);
    for (int i = 0; i < resolved.count && !deadline.Expired(); ++i) {
        if (SocketConnect(socket, resolved.addresses[i], deadline))
            return static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    return -1;
}

}  // namespace

Connection& KeptConnection() { return kept; }

bool SplitHostAndPort(const char* address, char* host, int hostSize, char* service, int serviceSize) {
    const char* start = address;
    const char* hostEnd = nullptr;
    const char* colon = nullptr;
    if (*start == '[') {  // [IPv6]:port
        hostEnd = std::strchr(start, ']');
        if (hostEnd == nullptr || hostEnd[1] != ':') return false;
        colon = hostEnd + 1;
        ++start;
    } else {
        colon = std::strrchr(start, ':');
        // Without brackets only one colon is allowed: "lab:4001" splits into lab and 4001, while
        // "::1:502" is refused and must be written "[::1]:502".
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
        // A sixth digit is refused before it is added, so port cannot overflow; 65536 to 99999
        // fail the range check below.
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
    // An empty url never equals a requested one, so the next ensure reconnects.
    connection.url[0] = '\0';
}

bool ConnectionEnsure(Connection& connection, const char* url, int schemeLength) {
    if (connection.socket.handle != NO_SOCKET) {
        if (std::strcmp(connection.url, url) == 0 && SocketStillOpen(connection.socket)) return true;
        ConnectionDrop(connection);
    }
    const int connectMs = Connect(url, schemeLength, connection.socket);
    if (connectMs < 0) return false;
    std::snprintf(connection.url, sizeof connection.url, "%s", url);
    connection.connectMs = connectMs;
    ++connection.generation;
    return true;
}

int NetworkReplyWindowMs(int lineWindowMs, long long roundTripUs, int connectMs) {
    // A measured round trip is rounded up to whole milliseconds: 1500 us adds 2, so a 500 ms line
    // window becomes 502; a negative one means none was measured, and the connect time is used.
    const long long extraMs = roundTripUs >= 0 ? (roundTripUs + 999) / 1000 : connectMs;
    const long long window = lineWindowMs + (extraMs > 0 ? extraMs : 0);
    constexpr long long LONGEST = 60000 + 60000;  // a user's longest window and a very slow link
    return static_cast<int>(window < LONGEST ? window : LONGEST);
}
