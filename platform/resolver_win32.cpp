// The system's lookup of a host's addresses (getaddrinfo, over Winsock).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/resolver.h"
#include "platform/winsock_win32.h"

// Returns false with out.count 0 unless Winsock is ready. Otherwise it asks getaddrinfo for stream
// addresses of any family, with the host numeric only when numericOnly, copies up to RESOLVED_MAX
// of them and frees the list. True only when one was kept.
bool ResolveHostNow(const char* host, const char* service, bool numericOnly, ResolvedHost& out) {
    out.count = 0;
    if (!WinsockReady()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, service, &hints, &found) != 0) return false;
    CopyResolved(found, out);
    freeaddrinfo(found);
    return out.count > 0;
}
