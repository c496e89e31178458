#include "port/port.h"

#include <cstring>

#include "timing/deadline.h"

namespace {

// The longest frame (1032 bytes) at 9600 baud takes 1.07 s on the line.
constexpr int QUIET_BOUND_MS = 1100;

// While late bytes are to be seen (a scan's quick pass and its watch of the line), a serial
// device stays open from one exchange to the next: a closed port receives nothing, and closing
// it drops what its driver holds, so a reply arriving between two exchanges would be lost unseen.
struct KeptSerial {
    bool open;
    char name[SERIAL_DEVICE_NAME_SIZE];
    SerialPort serial;
};

KeptSerial& Kept() {
    static KeptSerial kept{};
    return kept;
}

void CloseKept() {
    KeptSerial& kept = Kept();
    if (!kept.open) return;
    SerialClose(kept.serial);
    kept.open = false;
}

bool OpenSerial(Port& port, const char* name, const PortSettings& settings) {
    KeptSerial& kept = Kept();
    if (kept.open && (!settings.seeLateBytes || std::strcmp(kept.name, name) != 0)) CloseKept();
    port.serialWindowMs = settings.windowMs > 0 ? settings.windowMs : SERIAL_READ_TOTAL_MS;
    port.serialHeadWindowMs = settings.headWindowMs > 0 ? settings.headWindowMs : port.serialWindowMs;
    port.serialKept = settings.seeLateBytes;
    if (kept.open) {
        port.serial = kept.serial;
        SerialSetWindow(port.serial, port.serialWindowMs);
        return true;
    }
    if (!SerialOpen(port.serial, name)) return false;
    SerialSetup(port.serial, settings.queueSize, port.serialWindowMs);
    if (port.serialKept && std::strlen(name) < sizeof kept.name) {
        std::memcpy(kept.name, name, std::strlen(name) + 1);
        kept.serial = port.serial;
        kept.open = true;
    } else {
        port.serialKept = false;
    }
    return true;
}
int DiscardSerial(Port& port, unsigned char* first, int firstSize) {
    // A kept line's bytes are all read and seen, none flushed unseen by the driver.
    return SerialDiscardInput(port.serial, first, firstSize, !port.serialKept);
}
bool WaitSerial(Port& port, int ms) { return SerialWaitInput(port.serial, ms); }
int QuietSerial(Port&) { return SERIAL_READ_INTERVAL_MS; }
void WriteSerial(Port& port, const unsigned char* bytes, int count) { SerialWrite(port.serial, bytes, count); }
int ReadSerial(Port& port, unsigned char* bytes, int count) { return SerialRead(port.serial, bytes, count); }
int ReadHeadSerial(Port& port, unsigned char* bytes, int count) {
    if (port.serialHeadWindowMs == port.serialWindowMs) return SerialRead(port.serial, bytes, count);
    SerialSetWindow(port.serial, port.serialHeadWindowMs);
    const int got = SerialRead(port.serial, bytes, 1);
    SerialSetWindow(port.serial, port.serialWindowMs);
    return got == 1 && count > 1 ? 1 + SerialRead(port.serial, bytes + 1, count - 1) : got;
}
int WindowSerial(const Port& port) { return port.serialWindowMs; }
bool LostSerial(const Port&) { return false; }
void CloseSerial(Port& port) {
    if (port.serialKept && !port.serial.failed) {
        Kept().serial = port.serial;  // stays open for the next exchange
        return;
    }
    // A kept device that failed (an adapter unplugged) is opened anew by the next exchange,
    // which then finds it gone (a port error) or back.
    if (port.serialKept) Kept().open = false;
    SerialClose(port.serial);
}

bool OpenTcp(Port& port, const char* name, const PortSettings& settings) {
    return NetworkOpen(port.network, TCP_KIND, name, sizeof TCP_SCHEME - 1, settings.windowMs, settings.headWindowMs,
                       settings.seeLateBytes);
}
bool OpenRfc2217(Port& port, const char* name, const PortSettings& settings) {
    return NetworkOpen(port.network, RFC2217_KIND, name, sizeof RFC2217_SCHEME - 1, settings.windowMs,
                       settings.headWindowMs, settings.seeLateBytes);
}
int DiscardNetwork(Port& port, unsigned char* first, int firstSize) {
    return NetworkDiscard(port.network, first, firstSize);
}
bool WaitNetwork(Port& port, int ms) { return NetworkWaitInput(port.network, ms); }
int QuietNetwork(Port& port) { return port.network.quietMs; }
void WriteNetwork(Port& port, const unsigned char* bytes, int count) { NetworkWrite(port.network, bytes, count); }
int ReadNetwork(Port& port, unsigned char* bytes, int count) { return NetworkRead(port.network, bytes, count); }
int ReadHeadNetwork(Port& port, unsigned char* bytes, int count) { return NetworkReadHead(port.network, bytes, count); }
int WindowNetwork(const Port& port) { return port.network.windowMs; }
bool LostNetwork(const Port& port) { return port.network.lost || port.network.requestHeld; }
bool RemadeNetwork(const Port& port) { return port.network.remade; }
bool RemadeSerial(const Port&) { return false; }
void CloseNetwork(Port& port) { NetworkClose(port.network); }

}  // namespace

struct PortKind {
    const char* scheme;  // nullptr: the kind for every other name
    bool (*open)(Port&, const char*, const PortSettings&);
    int (*discard)(Port&, unsigned char* first, int firstSize);  // the bytes dropped, the first kept
    bool (*waitInput)(Port&, int ms);  // true when input came within ms
    int (*quietMs)(Port&);             // how long a line must be quiet for what came to be over
    void (*write)(Port&, const unsigned char*, int);
    int (*read)(Port&, unsigned char*, int);
    int (*readHead)(Port&, unsigned char*, int);  // by the head window
    int (*windowMs)(const Port&);                 // the whole window
    bool (*lost)(const Port&);  // the port failed since it was opened
    bool (*remade)(const Port&);  // the opening found the port gone and made it again
    void (*close)(Port&);
};

namespace {

const PortKind KINDS[] = {
    {TCP_SCHEME, OpenTcp, DiscardNetwork, WaitNetwork, QuietNetwork, WriteNetwork, ReadNetwork, ReadHeadNetwork,
     WindowNetwork, LostNetwork, RemadeNetwork, CloseNetwork},
    {RFC2217_SCHEME, OpenRfc2217, DiscardNetwork, WaitNetwork, QuietNetwork, WriteNetwork, ReadNetwork, ReadHeadNetwork,
     WindowNetwork, LostNetwork, RemadeNetwork, CloseNetwork},
    {nullptr, OpenSerial, DiscardSerial, WaitSerial, QuietSerial, WriteSerial, ReadSerial, ReadHeadSerial, WindowSerial,
     LostSerial, RemadeSerial, CloseSerial},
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

namespace {

// Drops what is pending, the count added to dropped and the first bytes kept in first.
int DropPending(Port& port, unsigned char* first, int& dropped) {
    unsigned char head[PORT_FIRST_KEPT] = {};  // a port may say more came than it handed over
    const int n = port.kind->discard(port, head, PORT_FIRST_KEPT);
    for (int i = 0; i < n && i < PORT_FIRST_KEPT && dropped + i < PORT_FIRST_KEPT; ++i) first[dropped + i] = head[i];
    dropped += n;
    return n;
}

}  // namespace

int PortDiscardInput(Port& port, bool tailPossible, unsigned char* first) {
    int dropped = 0;
    // One look cannot tell a quiet line from one carrying a tail: bytes a fraction of a
    // millisecond apart are rarely pending at the instant of the look.
    if (DropPending(port, first, dropped) == 0 && !tailPossible) return 0;  // a quiet line: nothing more to do
    const int quietMs = port.kind->quietMs(port);
    const Deadline bound(QUIET_BOUND_MS);
    while (!bound.Expired()) {
        const int left = bound.RemainingMs();
        if (!port.kind->waitInput(port, left < quietMs ? left : quietMs)) break;
        if (DropPending(port, first, dropped) == 0) break;  // woken by the end of the line, not by bytes
    }
    return dropped;
}

int PortListen(Port& port, int ms, unsigned char* first) {
    int dropped = 0;
    if (DropPending(port, first, dropped) == 0 && !port.kind->waitInput(port, ms)) return 0;
    unsigned char rest[PORT_FIRST_KEPT];
    const int more = PortDiscardInput(port, true, rest);
    for (int i = 0; i < more && dropped + i < PORT_FIRST_KEPT; ++i) first[dropped + i] = rest[i];
    return dropped + more;
}

void PortWrite(Port& port, const unsigned char* bytes, int count) { port.kind->write(port, bytes, count); }

int PortRead(Port& port, unsigned char* bytes, int count) { return port.kind->read(port, bytes, count); }

int PortReadHead(Port& port, unsigned char* bytes, int count) { return port.kind->readHead(port, bytes, count); }

int PortWindowMs(const Port& port) { return port.kind->windowMs(port); }

bool PortLost(const Port& port) { return port.kind->lost(port); }

bool PortRemade(const Port& port) { return port.kind->remade(port); }

void PortCloseKept() { CloseKept(); }

void PortClose(Port& port) { port.kind->close(port); }
