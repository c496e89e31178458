// Looking a host up within a time limit. The OS's lookup (getaddrinfo) can take many
// seconds when a name server does not answer; a port error must come within a second.
#pragma once

constexpr int RESOLVED_MAX = 4;

struct SocketAddress {
    int family;
    int protocol;
    int length;
    alignas(8) unsigned char bytes[128];  // a sockaddr of `length` bytes
};

struct ResolvedHost {
    int count;
    SocketAddress addresses[RESOLVED_MAX];
};

// The OS's own lookup of a stream socket's addresses, as long as it takes; numericOnly asks
// no name service. One implementation per OS, beside its TCP port.
bool ResolveHostNow(const char* host, const char* service, bool numericOnly, ResolvedHost& out);

// Numeric addresses at once; a name on a helper thread, given up after limitMs (the
// lookup then ends on its own, and a later call for the same name waits for it again).
bool ResolveHost(const char* host, const char* service, int limitMs, ResolvedHost& out);

// The lookup of a name that ResolveHost runs on its helper thread: the OS's own by default.
// A test puts a name service that never answers in its place; nullptr puts the OS's back.
using HostLookup = bool (*)(const char* host, const char* service, ResolvedHost& out);
void SetHostLookup(HostLookup lookup);

// Copies the addresses of getaddrinfo's list, whose type each OS names in its own header.
template <typename AddressInfo>
void CopyResolved(const AddressInfo* found, ResolvedHost& out) {
    out.count = 0;
    for (const AddressInfo* a = found; a != nullptr && out.count < RESOLVED_MAX; a = a->ai_next) {
        if (a->ai_addrlen > sizeof out.addresses[0].bytes) continue;
        SocketAddress& address = out.addresses[out.count++];
        address.family = a->ai_family;
        address.protocol = a->ai_protocol;
        address.length = static_cast<int>(a->ai_addrlen);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
        for (int i = 0; i < address.length; ++i) address.bytes[i] = bytes[i];
    }
}
