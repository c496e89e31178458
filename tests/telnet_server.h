// A scripted device server that speaks Telnet with the COM-PORT-OPTION, for the rfc2217://
// cases: it serves clients one after another on a test's listener, as its script says, and
// notes what it saw. Written from the Telnet rules (RFC 854, 856, 858, 2217) independently of
// the program's own Telnet code; header-only, for the benchmarks too.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "tests/pty_instrument.h"  // Bytes

namespace telnet_server {

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254, GA = 249,
                        DM = 242, NOP = 241;
constexpr unsigned char BINARY = 0, SGA = 3, COM_PORT = 44;

// The reply a device server sends on the wire for a frame: FFh doubled, and, when asked, Telnet
// commands in the middle (a NOP, a modem-state notification, an option request); from a server
// that does not send binary, each CR as NVT's CR NUL.
inline Bytes OnTheWire(const Bytes& frame, bool commandsInside, bool nvt = false) {
    Bytes wire;
    for (size_t i = 0; i < frame.size(); ++i) {
        if (commandsInside && i == 3) wire.insert(wire.end(), {IAC, NOP});
        if (commandsInside && i == 6) wire.insert(wire.end(), {IAC, SB, COM_PORT, 107, 0x30, IAC, SE});  // NOTIFY-MODEMSTATE
        if (commandsInside && i == 9) wire.insert(wire.end(), {IAC, DO, 1});  // DO ECHO: refused
        wire.push_back(frame[i]);
        if (frame[i] == 0xFF) wire.push_back(0xFF);
        if (nvt && frame[i] == '\r') wire.push_back(0x00);
    }
    return wire;
}

// EMF 1.0 (00 00 80 3F), with its checksum: the reply a server holds back.
inline const Bytes kFirstEmf = {0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x10, 0x00, 0x00, 0x80, 0x3F, 0x00, 0xF9};

// What the server saw: the COM-PORT commands (command, value) and the data bytes, in order.
struct Seen {
    std::mutex mutex;
    std::vector<Bytes> commands;      // each: command byte, then its value
    std::vector<size_t> purgedAfter;  // for each purge, how many data bytes had come before it
    Bytes data;
    int connections = 0;
    bool dataWhileSuspended = false;  // a data byte came while the server had flow suspended
    std::atomic<bool> resumed{false};  // the server said FLOWCONTROL-RESUME
    std::atomic<long long> resumedAfterMs{-1};  // how long after its FLOWCONTROL-SUSPEND
    std::atomic<long long> dataBeforeAfterFirstReply{-1};  // data bytes seen when afterFirstReply went
};

enum class Manner {
    Agrees,          // takes the COM-PORT-OPTION and answers each setting
    Chatters,        // agrees, then answers a request with Telnet commands that never end
    RefusesComPort,  // DONT COM-PORT-OPTION: a Telnet port with its own line settings
    Silent,          // takes the connection and never says a thing
    HoldsTheFirstReply,  // keeps the first request's reply (another value) until the next
                         // request, and drops it at a purge of its receive buffer
};

struct Script {
    Manner manner = Manner::Agrees;
    Bytes reply;                  // the answer to every request of 8 data bytes; none when empty
    bool commandsInside = false;  // Telnet commands in the middle of each reply (OnTheWire)
    bool refusesBinary = false;   // WONT and DONT BINARY: its data goes as NVT (CR NUL)
    bool refusesSga = false;      // WONT and DONT SUPPRESS-GO-AHEAD: IAC GA after each reply
    bool otherParity = false;     // answers SET-PARITY none with even: a line it cannot set
    int notifyEveryMs = 0;        // a NOTIFY-MODEMSTATE this often, whatever else goes on
    Bytes afterFirstReply;        // sent once, after the first connection's first reply
    int afterFirstReplyMs = 0;    // that long after it
    bool synchInReply = false;    // a Synch (IAC, then DM as urgent data) in the middle of each reply
    // FLOWCONTROL-SUSPEND with the answer to the flow-control setting, then FLOWCONTROL-RESUME
    // resumeAfterMs later (-1: never), or once *resume is set.
    bool suspends = false;
    int resumeAfterMs = -1;
    const std::atomic<bool>* resume = nullptr;
};

namespace detail {

inline void SendAll(int fd, const Bytes& bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

inline Bytes Opening(const Script& script) {
    if (script.manner == Manner::Silent) return {};
    Bytes opening{IAC, script.manner == Manner::RefusesComPort ? DONT : DO, COM_PORT};
    if (script.refusesBinary) opening.insert(opening.end(), {IAC, WONT, BINARY, IAC, DONT, BINARY});
    else opening.insert(opening.end(), {IAC, WILL, BINARY, IAC, DO, BINARY});
    if (script.refusesSga) opening.insert(opening.end(), {IAC, WONT, SGA, IAC, DONT, SGA});
    else opening.insert(opening.end(), {IAC, WILL, SGA, IAC, DO, SGA});
    return opening;
}

inline void SendReply(int client, const Script& script, const Bytes& frame) {
    Bytes wire = OnTheWire(frame, script.commandsInside, script.refusesBinary);
    if (script.refusesSga) wire.insert(wire.end(), {IAC, GA});
    if (!script.synchInReply) {
        SendAll(client, wire);
        return;
    }
    // The Synch as RFC 854 sends it: IAC in the stream, DM as urgent data, then the rest.
    const size_t half = wire.size() / 2;
    SendAll(client, Bytes(wire.begin(), wire.begin() + static_cast<long>(half)));
    SendAll(client, {IAC});
    send(client, &DM, 1, MSG_OOB | MSG_NOSIGNAL);
    SendAll(client, Bytes(wire.begin() + static_cast<long>(half), wire.end()));
}

}  // namespace detail

// Serves clients one after another until done, by the script.
inline void ServeTelnet(int listener, const Script& script, Seen& seen, std::atomic<bool>& done) {
    using Clock = std::chrono::steady_clock;
    while (!done) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) continue;
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        int connection;
        {
            std::lock_guard<std::mutex> lock(seen.mutex);
            connection = ++seen.connections;
        }
        detail::SendAll(client, detail::Opening(script));
        Bytes in;
        Bytes request;
        Bytes held;  // a reply the server has from its line and has not passed on
        int requests = 0;
        bool afterFirstReplyDue = false;
        Clock::time_point afterFirstReplyAt;
        bool suspended = false;
        Clock::time_point suspendedAt;
        Clock::time_point nextNotice = Clock::now() + std::chrono::milliseconds(script.notifyEveryMs);
        for (;;) {
            if (script.notifyEveryMs > 0 && Clock::now() >= nextNotice) {
                detail::SendAll(client, {IAC, SB, COM_PORT, 107, 0x30, IAC, SE});
                nextNotice += std::chrono::milliseconds(script.notifyEveryMs);
            }
            if (suspended && ((script.resumeAfterMs >= 0 &&
                               Clock::now() - suspendedAt >= std::chrono::milliseconds(script.resumeAfterMs)) ||
                              (script.resume != nullptr && *script.resume))) {
                suspended = false;
                detail::SendAll(client, {IAC, SB, COM_PORT, 109, IAC, SE});
                seen.resumedAfterMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - suspendedAt).count();
                seen.resumed = true;
            }
            if (afterFirstReplyDue && Clock::now() >= afterFirstReplyAt) {
                {
                    std::lock_guard<std::mutex> lock(seen.mutex);
                    seen.dataBeforeAfterFirstReply = static_cast<long long>(seen.data.size() + request.size());
                }
                detail::SendAll(client, script.afterFirstReply);
                afterFirstReplyDue = false;
            }
            pollfd c{client, POLLIN, 0};
            const bool soon = script.notifyEveryMs > 0 || suspended || afterFirstReplyDue;
            if (done || poll(&c, 1, soon ? 5 : 20) < 0) break;
            if (c.revents == 0) continue;
            unsigned char buffer[512];
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (script.manner == Manner::Silent) continue;
            in.insert(in.end(), buffer, buffer + n);
            size_t i = 0;
            const auto data = [&](unsigned char byte) {
                request.push_back(byte);
                if (suspended) {
                    std::lock_guard<std::mutex> lock(seen.mutex);
                    seen.dataWhileSuspended = true;
                }
            };
            while (i < in.size()) {
                if (in[i] != IAC) {
                    data(in[i++]);
                } else if (i + 1 >= in.size()) {
                    break;  // the rest comes with the next read
                } else if (in[i + 1] == IAC) {
                    data(0xFF);
                    i += 2;
                } else if (in[i + 1] == SB) {
                    size_t end = i + 2;
                    while (end + 1 < in.size() && !(in[end] == IAC && in[end + 1] == SE)) end += in[end] == IAC ? 2 : 1;
                    if (end + 1 >= in.size()) break;
                    Bytes body;
                    for (size_t k = i + 2; k < end; ++k) {
                        body.push_back(in[k]);
                        if (in[k] == IAC) ++k;
                    }
                    i = end + 2;
                    if (body.size() < 2 || body[0] != COM_PORT) continue;
                    const Bytes command(body.begin() + 1, body.end());
                    {
                        std::lock_guard<std::mutex> lock(seen.mutex);
                        seen.commands.push_back(command);
                    }
                    if (command == Bytes{12, 1}) {
                        held.clear();
                        std::lock_guard<std::mutex> lock(seen.mutex);
                        seen.purgedAfter.push_back(seen.data.size() + request.size());
                    }
                    // A line without DTR and RTS leaves those unanswered, as real servers may.
                    if (command[0] == 5 && command.size() == 2 && (command[1] == 9 || command[1] == 12)) continue;
                    Bytes answer{IAC, SB, COM_PORT, static_cast<unsigned char>(command[0] + 100)};
                    for (size_t k = 1; k < command.size(); ++k) {
                        const unsigned char value = script.otherParity && command[0] == 3 ? 3 : command[k];
                        answer.push_back(value);
                        if (value == IAC) answer.push_back(IAC);
                    }
                    answer.insert(answer.end(), {IAC, SE});
                    // The suspension goes in the same send as the last answer the client waits for.
                    if (script.suspends && command == Bytes{5, 1} && requests == 0) {
                        answer.insert(answer.end(), {IAC, SB, COM_PORT, 108, IAC, SE});
                        suspended = true;
                        suspendedAt = Clock::now();
                    }
                    detail::SendAll(client, answer);
                } else if (in[i + 1] == WILL || in[i + 1] == WONT || in[i + 1] == DO || in[i + 1] == DONT) {
                    if (i + 2 >= in.size()) break;
                    i += 3;
                } else {
                    i += 2;
                }
            }
            in.erase(in.begin(), in.begin() + static_cast<long>(i));
            while (request.size() >= 8) {
                {
                    std::lock_guard<std::mutex> lock(seen.mutex);
                    seen.data.insert(seen.data.end(), request.begin(), request.begin() + 8);
                }
                request.erase(request.begin(), request.begin() + 8);
                if (suspended) continue;  // its line holds the request: nothing comes back
                if (script.manner == Manner::Chatters) {
                    Bytes chatter;
                    for (int k = 0; k < 256; ++k) chatter.insert(chatter.end(), {IAC, NOP});
                    while (!done && send(client, chatter.data(), chatter.size(), MSG_NOSIGNAL) > 0) {
                    }
                    break;
                }
                if (script.manner == Manner::HoldsTheFirstReply && ++requests == 1) {
                    held = OnTheWire(kFirstEmf, false);
                    continue;
                }
                if (script.manner != Manner::HoldsTheFirstReply) ++requests;
                if (!held.empty()) detail::SendAll(client, held);
                held.clear();
                if (!script.reply.empty()) detail::SendReply(client, script, script.reply);
                // No instrument, a server that tells of its line's modem state all the same.
                if (script.reply.empty() && script.commandsInside)
                    detail::SendAll(client, {IAC, SB, COM_PORT, 107, 0x30, IAC, SE, IAC, NOP});
                if (requests == 1 && connection == 1 && !script.afterFirstReply.empty()) {
                    afterFirstReplyDue = true;
                    afterFirstReplyAt = Clock::now() + std::chrono::milliseconds(script.afterFirstReplyMs);
                }
            }
        }
        close(client);
    }
}

}  // namespace telnet_server
