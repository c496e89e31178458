/*
 * Checks and builds the network addresses of the live page's server. ParseServeAddress reads a
 * host and port from text; MakeOwnNames and AddInterfaceNames gather the names, lower-cased and
 * without duplicates, under which the server counts a Host as its own. CheckHost splits a Host
 * value and sorts it as own, foreign or malformed, and ServeUrlsText lists the URLs to announce.
 * The IPv4, IPv6, name, loopback and link-local tests check only the characters' shape and resolve
 * nothing.
 */
#include "serve/addresses.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ASCII only, independent of the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = Lower(c);
    return lower;
}

bool IsAnyAddress(const char* host) { return std::strcmp(host, "0.0.0.0") == 0 || std::strcmp(host, "::") == 0; }

// An address as a Host names it: IPv6 in brackets.
std::string AsHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Names are stored lower-case because CheckHost compares lower-cased text; empty names and repeats
// are skipped.
void AddName(OwnNames& own, const std::string& name) {
    const std::string lower = LowerText(name);
    if (!lower.empty() && std::find(own.names.begin(), own.names.end(), lower) == own.names.end())
        own.names.push_back(lower);
}

// A DNS name without its final dot.
std::string WithoutFinalDot(const std::string& name) {
    // A lone "." is kept as it is.
    return name.size() > 1 && name.back() == '.' ? name.substr(0, name.size() - 1) : name;
}

std::string Url(const std::string& address, int port) {
    char text[INTERFACE_ADDRESS_SIZE + 32];
    std::snprintf(text, sizeof text, "http://%s:%d/", AsHost(address).c_str(), port);
    return text;
}

}  // namespace

bool IsIpv4Text(const char* text, std::size_t length) {
    int parts = 0, digits = 0, value = 0;
    // Reaching the end counts as a final dot, so the last part is checked like the others.
    for (std::size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = value = 0;
        } else if (text[i] >= '0' && text[i] <= '9' && digits < 3) {
            value = value * 10 + (text[i] - '0');
            // Two or more digits with a value below 10 means a leading zero: "01" and "00" fail,
            // "0" passes. A fourth digit fails the digits < 3 test.
            if (++digits > 1 && value < 10) return false;  // no leading zeros
            if (value > 255) return false;
        } else {
            return false;
        }
    }
    return parts == 4;
}

// Checks only the character set and a colon count of 2 to 7; dots are allowed for an embedded IPv4
// part.
bool IsIpv6Text(const char* text, std::size_t length) {
    if (length < 2) return false;
    int colons = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ':') ++colons;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.'))
            return false;
    }
    return colons >= 2 && colons <= 7;
}

bool IsLoopbackAddress(const std::string& address) {
    if (address == "::1") return true;
    return IsIpv4Text(address.c_str(), address.size()) && address.compare(0, 4, "127.") == 0;
}

bool IsLinkLocalIpv6(const std::string& address) {
    // fe80::/10: the first group fe80 to febf.
    const std::string lower = LowerText(address);
    // Requires a four-digit first group: "fe80::1" passes, "fe8::1" does not.
    return lower.size() > 4 && lower[4] == ':' && lower.compare(0, 2, "fe") == 0 &&
           std::strchr("89ab", lower[2]) != nullptr && std::isxdigit(static_cast<unsigned char>(lower[3])) != 0;
}

// Labels of 1 to 63 letters, digits or hyphens, neither starting nor ending with a hyphen, and at
// most 253 characters in all.
bool IsServeName(const char* text) {
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '.') --length;  // a fully qualified name's final dot
    if (length == 0 || length > 253) return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        // The end is treated as a dot so the last label is checked too.
        const char c = i < length ? text[i] : '.';
        if (c == '.') {
            if (label == 0 || label > 63 || text[i - 1] == '-') return false;
            label = 0;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c == '-' && label > 0)) {
            ++label;
        } else {
            return false;
        }
    }
    return true;
}

void MakeOwnNames(OwnNames& own, const ServeAddress& bound, int port, const char* hostName,
                  const char* const* extra, int extraCount) {
    own.names.clear();
    own.port = port;
    own.anyAddress = IsAnyAddress(bound.host);
    // Own names are the bound host in Host form, "localhost", the machine's host name and any
    // extra names.
    AddName(own, AsHost(bound.host));
    AddName(own, "localhost");
    if (hostName != nullptr && hostName[0] != '\0') AddName(own, WithoutFinalDot(hostName));
    for (int i = 0; i < extraCount; ++i) AddName(own, WithoutFinalDot(extra[i]));
}

void AddInterfaceNames(OwnNames& own, const InterfaceAddress* list, int count) {
    // Only a server bound to any address is reached through every interface address.
    if (!own.anyAddress) return;
    for (int i = 0; i < count; ++i) AddName(own, AsHost(list[i].text));
}

HostCheck CheckHost(const OwnNames& own, const std::string& host) {
    std::string name;
    std::string port;
    // Bracketed IPv6: "[::1]:8080" gives name "[::1]" and port "8080"; the brackets stay in the
    // name because own names are stored the same way.
    if (!host.empty() && host[0] == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos || !IsIpv6Text(host.c_str() + 1, close - 1)) return HostCheck::Malformed;
        name = host.substr(0, close + 1);
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return HostCheck::Malformed;
            port = host.substr(close + 2);
        }
    } else {
        const std::size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos) port = host.substr(colon + 1);
        // A second colon outside brackets is malformed.
        if (name.empty() || port.find(':') != std::string::npos) return HostCheck::Malformed;
        for (const char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_'))
                return HostCheck::Malformed;
        name = WithoutFinalDot(name);
    }
    // A Host ending in ":" with no digits is malformed; a Host with no port at all is accepted
    // without a port check.
    if (!port.empty() || host.back() == ':') {
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return HostCheck::Malformed;
        if (std::atoi(port.c_str()) != own.port) return HostCheck::Foreign;
    }
    name = LowerText(name);
    // Loopback names always count as own.
    if (name == "[::1]" || IsLoopbackAddress(name)) return HostCheck::Own;
    return std::find(own.names.begin(), own.names.end(), name) != own.names.end() ? HostCheck::Own : HostCheck::Foreign;
}

bool IsNumericHost(const std::string& host) {
    if (!host.empty() && host[0] == '[') return true;
    const std::string name = host.substr(0, host.find(':'));
    return IsIpv4Text(name.c_str(), name.size());
}

std::string ServeUrlsText(const ServeAddress& bound, int port, const InterfaceAddress* list, int count) {
    // A specific address has exactly one URL.
    if (!IsAnyAddress(bound.host)) return Url(bound.host, port);
    const bool ipv6Too = std::strcmp(bound.host, "::") == 0;
    std::string urls;
    std::vector<std::string> given;
    for (int i = 0; i < count; ++i) {
        const std::string address = list[i].text;
        if ((list[i].ipv6 && !ipv6Too) || IsLoopbackAddress(address) || IsLinkLocalIpv6(address)) continue;
        if (std::find(given.begin(), given.end(), address) != given.end()) continue;  // on two interfaces
        given.push_back(address);
        if (!urls.empty()) urls += ' ';
        urls += Url(address, port);
    }
    // No network: this computer alone can open it.
    return urls.empty() ? Url(ipv6Too ? "::1" : "127.0.0.1", port) : urls;
}

bool ParseServeAddress(const char* text, ServeAddress& address) {
    address = ServeAddress{};
    // Text holding only a port, such as "8080", binds to 127.0.0.1.
    std::snprintf(address.host, sizeof address.host, "127.0.0.1");
    const char* port = text;
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        if (close == nullptr || close[1] != ':' || !IsIpv6Text(text + 1, static_cast<std::size_t>(close - text - 1)))
            return false;
        std::snprintf(address.host, sizeof address.host, "%.*s", static_cast<int>(close - text - 1), text + 1);
        port = close + 2;
    } else if (const char* colon = std::strchr(text, ':')) {
        const std::size_t length = static_cast<std::size_t>(colon - text);
        const bool localhost = length == 9 && std::strncmp(text, "localhost", 9) == 0;
        // Only an IPv4 literal or "localhost" may precede the colon; other names are rejected.
        if (!localhost && !IsIpv4Text(text, length)) return false;
        std::snprintf(address.host, sizeof address.host, "%.*s", static_cast<int>(length), text);
        port = colon + 1;
    }
    // One to five digits, then at most 65535.
    if (port[0] == '\0' || std::strlen(port) > 5) return false;
    int value = 0;
    for (const char* c = port; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
    }
    if (value > 65535) return false;
    address.port = value;
    return true;
}
