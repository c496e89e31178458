// The page's addresses: the server's own names, the only ones a request's Host may give (any
// other is a name of someone else's pointed at this computer, as DNS rebinding does, and gets
// no data), and the addresses the start line gives. Pure: the system's lists come in as
// arguments (platform/interfaces.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/interfaces.h"
#include "serve/server.h"

// A numeric IPv4 address "192.0.2.7" (no leading zeros, each part 0-255), and one that
// looks like an IPv6 address (hex digits, 2 to 7 colons); the system's parsing decides the rest.
bool IsIpv4Text(const char* text, std::size_t length);
bool IsIpv6Text(const char* text, std::size_t length);

// An address of the loopback ("127.0.0.1", "127.9.9.9", "::1") and an IPv6 link-local one
// ("fe80::1"), which no other computer can open without naming the interface.
bool IsLoopbackAddress(const std::string& address);
bool IsLinkLocalIpv6(const std::string& address);

// --serve-name: a DNS name as users type it: labels of letters, digits and hyphens (not first
// or last), 1-63 characters each, 253 in all, a final dot allowed.
bool IsServeName(const char* text);

struct OwnNames {
    std::vector<std::string> names;  // lower case, IPv6 in brackets, no final dot, no port
    int port;                        // the port bound: the only one a Host may name
    bool anyAddress;                 // bound to 0.0.0.0 or ::: the interfaces' addresses count
};

// The names of a server bound to `bound` on `port`: the bound address, localhost, the host
// name, and the extra ones (--serve-name). The loopback forms always count (CheckHost).
void MakeOwnNames(OwnNames& own, const ServeAddress& bound, int port, const char* hostName,
                  const char* const* extra, int extraCount);

// Adds the interfaces' addresses, when bound to any address (each once).
void AddInterfaceNames(OwnNames& own, const InterfaceAddress* list, int count);

enum class HostCheck {
    Own,        // one of the names, with this port or none
    Foreign,    // anything else: 421
    Malformed,  // not a host[:port] at all: 400
};

// A Host header's value, "name", "name:port", "[v6]" or "[v6]:port", compared without case.
HostCheck CheckHost(const OwnNames& own, const std::string& host);

// A Host naming a numeric address, which a change of the interfaces' addresses can make ours.
bool IsNumericHost(const std::string& host);

// The page's addresses for the start line, each "http://HOST:PORT/", separated by spaces:
// the bound address; for 0.0.0.0 each IPv4 address of the interfaces, for :: each IPv4 and
// IPv6 one, but the loopback and IPv6 link-local ones; the loopback when there is none.
std::string ServeUrlsText(const ServeAddress& bound, int port, const InterfaceAddress* list, int count);
