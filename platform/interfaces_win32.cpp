/*
 * Lists the IPv4 and IPv6 unicast addresses of adapters that are up, as text, from
 * GetAdaptersAddresses, and reads the host name. Both need WinsockReady first and report -1 or
 * false without it. The adapter list is read into a buffer that grows as the system asks.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/interfaces.h"
#include "platform/winsock_win32.h"

int ListInterfaceAddresses(InterfaceAddress* list, int max) {
    if (!WinsockReady()) return -1;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // 16 KiB to start; on ERROR_BUFFER_OVERFLOW the call writes the size it needs into size, and
    // the buffer is grown to that for up to three tries in all. An overflow on the last try
    // returns -1.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {  // the list may grow meanwhile
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // No adapters at all is an empty list, not a failure.
    if (result == ERROR_NO_DATA) return 0;
    if (result != NO_ERROR) return -1;
    int count = 0;
    for (const IP_ADAPTER_ADDRESSES* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr && count < max; adapter = adapter->Next) {
        // An adapter that is not up is skipped with all its addresses.
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = adapter->FirstUnicastAddress; u != nullptr && count < max; u = u->Next) {
            const sockaddr* address = u->Address.lpSockaddr;
            if (address == nullptr) continue;
            const int family = address->sa_family;
            const void* bytes = nullptr;
            if (family == AF_INET)
                bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
            else if (family == AF_INET6)
                bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
            else
                continue;
            InterfaceAddress& a = list[count];
            a.ipv6 = family == AF_INET6;
            // A slot counts only when InetNtopA succeeded; a failed one is overwritten by the next
            // address.
            if (InetNtopA(family, bytes, a.text, sizeof a.text) != nullptr) ++count;
        }
    }
    return count;
}

bool ThisHostName(char* text, int size) {
    // Winsock must be started before gethostname can be called.
    if (size <= 0 || !WinsockReady() || gethostname(text, size) != 0) return false;
    text[size - 1] = '\0';
    return text[0] != '\0';
}
