#include "port/port.h"

#include <cstring>

#include "timing/deadline.h"

namespace {

// The longest frame (1032 bytes) at 9600 baud takes 1.07 s on the line.
constexpr int QUIET_BOUND_MS = 1100;

bool OpenSerial(Port& port, const char* name, const PortSettings& settings) {
    if (!SerialOpen(port.serial, name)) return false;
    SerialSetup(port.serial, settings.queueSize, settings.windowMs > 0 ? settings.windowMs : SERIAL_READ_TOTAL_MS);
    return true;
}
int DiscardSerial(Port& port) { return SerialDiscardInput(port.serial); }
bool WaitSerial(Port& port, int ms) { return SerialWaitInput(port.serial, ms); }
int QuietSerial(Port&) { return SERIAL_READ_INTERVAL_MS; }
void WriteSerial(Port& port, const unsigned char* bytes, int count) { SerialWrite(port.serial, bytes, count); }
int ReadSerial(Port& port, unsigned char* bytes, int count) { return SerialRead(port.serial, bytes, count); }
bool LostSerial(const Port&) { return false; }
void CloseSerial(Port& port) { SerialClose(port.serial); }

bool OpenTcp(Port& port, const char* name, const PortSettings& settings) {
    return NetworkOpen(port.network, TCP_KIND, name, sizeof TCP_SCHEME - 1, settings.windowMs);
}
bool OpenRfc2217(Port& port, const char* name, const PortSettings& settings) {
    return NetworkOpen(port.network, RFC2217_KIND, name, sizeof RFC2217_SCHEME - 1, settings.windowMs);
}
int DiscardNetwork(Port& port) { return NetworkDiscard(port.network); }
bool WaitNetwork(Port& port, int ms) { return NetworkWaitInput(port.network, ms); }
int QuietNetwork(Port& port) { return port.network.quietMs; }
void WriteNetwork(Port& port, const unsigned char* bytes, int count) { NetworkWrite(port.network, bytes, count); }
int ReadNetwork(Port& port, unsigned char* bytes, int count) { return NetworkRead(port.network, bytes, count); }
bool LostNetwork(const Port& port) { return port.network.lost || port.network.requestHeld; }
void CloseNetwork(Port& port) { NetworkClose(port.network); }

}  // namespace

struct PortKind {
    const char* scheme;  // nullptr: the kind for every other name
    bool (*open)(Port&, const char*, const PortSettings&);
    int (*discard)(Port&);            // the bytes dropped
    bool (*waitInput)(Port&, int ms);  // true when input came within ms
    int (*quietMs)(Port&);             // how long a line must be quiet for what came to be over
    void (*write)(Port&, const unsigned char*, int);
    int (*read)(Port&, unsigned char*, int);
    bool (*lost)(const Port&);  // the port failed since it was opened
    void (*close)(Port&);
};

namespace {

const PortKind KINDS[] = {
    {TCP_SCHEME, OpenTcp, DiscardNetwork, WaitNetwork, QuietNetwork, WriteNetwork, ReadNetwork, LostNetwork,
     CloseNetwork},
    {RFC2217_SCHEME, OpenRfc2217, DiscardNetwork, WaitNetwork, QuietNetwork, WriteNetwork, ReadNetwork, LostNetwork,
     CloseNetwork},
    {nullptr, OpenSerial, DiscardSerial, WaitSerial, QuietSerial, WriteSerial, ReadSerial, LostSerial, CloseSerial},
};

bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        const char c = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
        if (c != *prefix) return false;
    }
    return true;
}

const PortKind& KindOf(const char* name) {
    for (const PortKind& kind : KINDS)
        if (kind.scheme == nullptr || StartsWithNoCase(name, kind.scheme)) return kind;
    return KINDS[sizeof KINDS / sizeof KINDS[0] - 1];
}

}  // namespace

bool IsNetworkAddress(const char* name, int& schemeLength) {
    const PortKind& kind = KindOf(name);
    schemeLength = kind.scheme != nullptr ? static_cast<int>(std::strlen(kind.scheme)) : 0;
    return kind.scheme != nullptr;
}

bool ParseNetworkAddress(const char* name, char* host, int hostSize, char* service, int serviceSize) {
    int schemeLength = 0;
    return IsNetworkAddress(name, schemeLength) &&
           SplitHostAndPort(name + schemeLength, host, hostSize, service, serviceSize);
}

bool PortOpen(Port& port, const char* name, const PortSettings& settings) {
    port.kind = &KindOf(name);
    return port.kind->open(port, name, settings);
}

void PortDiscardInput(Port& port, bool tailPossible) {
    // One look cannot tell a quiet line from one carrying a tail: bytes a fraction of a
    // millisecond apart are rarely pending at the instant of the look.
    if (port.kind->discard(port) == 0 && !tailPossible) return;  // a quiet line: nothing more to do
    const int quietMs = port.kind->quietMs(port);
    const Deadline bound(QUIET_BOUND_MS);
    while (!bound.Expired()) {
        const int left = bound.RemainingMs();
        if (!port.kind->waitInput(port, left < quietMs ? left : quietMs)) return;
        if (port.kind->discard(port) == 0) return;  // woken by the end of the line, not by bytes
    }
}

void PortWrite(Port& port, const unsigned char* bytes, int count) { port.kind->write(port, bytes, count); }

int PortRead(Port& port, unsigned char* bytes, int count) { return port.kind->read(port, bytes, count); }

bool PortLost(const Port& port) { return port.kind->lost(port); }

void PortClose(Port& port) { port.kind->close(port); }
