/*
 * Picks the port's kind from its name once, when it is opened, and sends every later call to the
 * serial or TCP functions by the stored overTcp flag, so PortOpen must come before any other call
 * on the Port. ParseTcpAddress splits a TCP name into a host and a service string.
 */
#include "platform/port.h"

#include <cstdio>
#include <cstring>

bool IsTcpAddress(const char* name) {
    return std::strncmp(name, TCP_URL_PREFIX, sizeof TCP_URL_PREFIX - 1) == 0;
}

// Example: "[::1]:502" after the prefix gives host "::1" and service "502".
bool ParseTcpAddress(const char* name, char* host, int hostSize, char* service, int serviceSize) {
    if (!IsTcpAddress(name)) return false;
    const char* start = name + sizeof TCP_URL_PREFIX - 1;
    const char* hostEnd = nullptr;
    const char* colon = nullptr;
    if (*start == '[') {  // [IPv6]:port
        hostEnd = std::strchr(start, ']');
        if (hostEnd == nullptr || hostEnd[1] != ':') return false;
        colon = hostEnd + 1;
        ++start;
    } else {
        // The last colon ends the host; a second colon before it is refused, so an IPv6 host
        // without brackets fails.
        colon = std::strrchr(start, ':');
        if (colon == nullptr || std::memchr(start, ':', static_cast<size_t>(colon - start)) != nullptr) return false;
        hostEnd = colon;
    }
    const int hostLength = static_cast<int>(hostEnd - start);
    // The host and its terminator must fit in hostSize; an empty host is refused.
    if (hostLength <= 0 || hostLength >= hostSize) return false;
    for (const char* c = start; c < hostEnd; ++c)
        if (*c == '/' || *c == '@' || *c == '[' || *c == ']' || static_cast<unsigned char>(*c) <= ' ') return false;
    const char* digits = colon + 1;
    long port = 0;
    int length = 0;
    for (; digits[length] != '\0'; ++length) {
        // Only digits, and at most five of them, so port cannot overflow before the range check.
        if (digits[length] < '0' || digits[length] > '9' || length >= 5) return false;
        port = port * 10 + (digits[length] - '0');
    }
    // Port 0 and anything above 65535 are refused.
    if (length == 0 || port < 1 || port > 65535 || serviceSize <= length) return false;
    std::snprintf(host, static_cast<size_t>(hostSize), "%.*s", hostLength, start);
    // The service is written from the number, so "00502" becomes "502".
    std::snprintf(service, static_cast<size_t>(serviceSize), "%ld", port);
    return true;
}

bool PortOpen(Port& port, const char* name, int queueSize) {
    port.overTcp = IsTcpAddress(name);
    if (port.overTcp) return TcpOpen(port.tcp, name);
    if (!SerialOpen(port.serial, name)) return false;
    // queueSize applies to serial ports only; the TCP branch never uses it.
    SerialSetup(port.serial, queueSize);
    return true;
}

void PortDiscardInput(Port& port) {
    if (port.overTcp)
        TcpDiscardInput(port.tcp);
    else
        SerialDiscardInput(port.serial);
}

void PortWrite(Port& port, const unsigned char* bytes, int count) {
    if (port.overTcp)
        TcpWrite(port.tcp, bytes, count);
    else
        SerialWrite(port.serial, bytes, count);
}

int PortRead(Port& port, unsigned char* bytes, int count) {
    return port.overTcp ? TcpRead(port.tcp, bytes, count) : SerialRead(port.serial, bytes, count);
}

void PortClose(Port& port) {
    if (port.overTcp)
        TcpClose(port.tcp);
    else
        SerialClose(port.serial);
}
