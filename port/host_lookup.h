// Looking a host up within a time limit. The OS's lookup (getaddrinfo) can take many
// seconds when a name server does not answer; a port error must come within a second.
#pragma once

#include "platform/resolver.h"

// Numeric addresses at once; a name on a helper thread, given up after limitMs (the
// lookup then ends on its own, and a later call for the same name waits for it again).
bool ResolveHost(const char* host, const char* service, int limitMs, ResolvedHost& out);

// The lookup of a name that ResolveHost runs on its helper thread: the OS's own by default.
// A test puts a name service that never answers in its place; nullptr puts the OS's back.
using HostLookup = bool (*)(const char* host, const char* service, ResolvedHost& out);
void SetHostLookup(HostLookup lookup);
