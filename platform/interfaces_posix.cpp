/*
 * Lists the IPv4 and IPv6 addresses of interfaces that are up, as text, from getifaddrs, and reads
 * the host name with gethostname. The list is freed before returning, so only the copied text
 * survives.
 */
#include "platform/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

int ListInterfaceAddresses(InterfaceAddress* list, int max) {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return -1;
    int count = 0;
    for (const ifaddrs* i = all; i != nullptr && count < max; i = i->ifa_next) {
        // Entries with no address, or on an interface that is down, are skipped.
        if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0) continue;
        const int family = i->ifa_addr->sa_family;
        const void* bytes = nullptr;
        if (family == AF_INET)
            bytes = &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        else if (family == AF_INET6)
            bytes = &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
        else
            continue;  // a link layer's address
        InterfaceAddress& a = list[count];
        a.ipv6 = family == AF_INET6;
        // A slot counts only when inet_ntop succeeded; a failed one is overwritten by the next
        // address.
        if (inet_ntop(family, bytes, a.text, sizeof a.text) != nullptr) ++count;
    }
    freeifaddrs(all);
    return count;
}

bool ThisHostName(char* text, int size) {
    if (size <= 0 || gethostname(text, static_cast<size_t>(size)) != 0) return false;
    text[size - 1] = '\0';  // a name cut to size may come without its end
    // An empty name counts as none.
    return text[0] != '\0';
}
