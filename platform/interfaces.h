// This computer's own names on the network: the addresses of its interfaces and its host name,
// as the system has them (interfaces_posix.cpp, interfaces_win32.cpp). No name service is asked.
#pragma once

constexpr int INTERFACE_ADDRESSES_MAX = 256;
constexpr int INTERFACE_ADDRESS_SIZE = 48;  // the longest IPv6 address as text, and its end

struct InterfaceAddress {
    bool ipv6;
    char text[INTERFACE_ADDRESS_SIZE];  // "192.0.2.7", "2001:db8::5" (no zone, no brackets)
};

// The addresses of every interface that is up, loopback ones too, at most max of them, in
// the system's order: how many; -1 when the system does not tell.
int ListInterfaceAddresses(InterfaceAddress* list, int max);

// The host name the system gives this computer (gethostname), cut to size; false when none.
bool ThisHostName(char* text, int size);
