// The system's lookup of a host's addresses (getaddrinfo).
#include <netdb.h>
#include <sys/socket.h>

#include "platform/resolver.h"

// Asks getaddrinfo for stream addresses of any family, with the service always numeric and the
// host numeric too when numericOnly; copies up to RESOLVED_MAX of them and frees the list. True
// only when one was kept; otherwise out.count is 0.
bool ResolveHostNow(const char* host, const char* service, bool numericOnly, ResolvedHost& out) {
    out.count = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    if (getaddrinfo(host, service, &hints, &found) != 0) return false;
    CopyResolved(found, out);
    freeaddrinfo(found);
    return out.count > 0;
}
