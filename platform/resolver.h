// The OS's lookup of a host's addresses, as long as it takes (resolver_posix.cpp,
// resolver_win32.cpp); port/host_lookup.h bounds it in time.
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
// no name service.
bool ResolveHostNow(const char* host, const char* service, bool numericOnly, ResolvedHost& out);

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
