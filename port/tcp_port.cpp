// A serial device server over raw TCP: the bytes on the connection are the bytes on its line.
#include <cstring>

#include "port/network_port.h"

namespace {

bool NothingToOpen(Connection&) { return true; }

int ReceiveAsTheyAre(Socket& socket, unsigned char* data, int count, int& wire) {
    const int n = SocketReceive(socket, data, count);
    wire = n > 0 ? n : 0;
    if (n > 0) SocketAcknowledgeAtOnce(socket);
    return n;
}

int SendAsTheyAre(const unsigned char* bytes, int count, unsigned char* wire) {
    std::memcpy(wire, bytes, static_cast<size_t>(count));
    return count;
}

}  // namespace

const NetworkKind TCP_KIND = {NothingToOpen, ReceiveAsTheyAre, SendAsTheyAre, nullptr, nullptr, nullptr};
