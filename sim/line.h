// The simulator's line: a pseudo-terminal of its own, a real serial device, or a TCP port
// served as a serial device server; the reply sent with a real line's timing, its faults, and
// the network between a server and its client.
#pragma once

#include <time.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/network.h"

// The network between the simulator, as a device server, and its client (--net-*).
struct Network {
    NetworkManners manners;
    std::mt19937_64 random;
};

// A reply scheduled, not on the line yet: it starts when it is due and the line is free.
struct ScheduledReply {
    timespec due;  // its first byte, by its request, the turnaround and a fault's delay
    std::vector<unsigned char> bytes;
    long long byteMicros;  // the line's pace (0: none)
    long long stepMicros;  // from one of its bytes to the next (the pace or a fault's gap)
    int hangUpAfter;       // bytes after which the line goes dead; -1: never
    Network* network;      // the network its bytes go through, or nullptr
};

// A piece of a reply that goes on the line at a set time, or the line's hang-up.
struct Outgoing {
    timespec when;
    std::vector<unsigned char> bytes;
    bool hangUp;       // the line goes dead at `when`
    const char* what;  // what a late wake-up is logged as
};

class Line {
public:
    int fd = -1;
    int keeper = -1;  // the pseudo-terminal's other side, kept open so it lives between exchanges
    std::string path;
    std::string link;  // a symbolic link to path, removed with the line
    bool device = false;  // a real serial device rather than a pseudo-terminal of our own
    int listener = -1;    // TCP: the listening socket; fd is then the connection, -1 between clients

    // The replies not yet on the line (in the order their requests came), the pieces of those
    // that are, in the order they go, and when the last of their bytes goes on the line
    // (lineFree) and leaves the simulator (lastSent).
    std::vector<ScheduledReply> replies;
    std::deque<Outgoing> outgoing;
    timespec lineFree{};
    timespec lastSent{};

    // Schedules the reply with the timing of a real line, and goes on serving meanwhile: at
    // `baud`, the request's own bytes take their wire time to arrive (the pseudo-terminal
    // delivers them at once), then the instrument's turnaround passes, and each reply byte is
    // handed over when its wire time has passed. One line: the replies go in the order they are
    // due, one due while another is on the line following that one's last byte. Faults add a
    // delay before the reply, gaps between its bytes, or a hang-up. With a network, the bytes
    // then go through it: each piece when the network's schedule says, counted from when its
    // last byte would have gone without the network, never before a piece sent earlier; a
    // hang-up lets the bytes before it through, then ends the connection after the last of
    // them, and no sooner than the network's delay after the reply was due (the end travels as
    // the data does).
    void Schedule(const unsigned char* bytes, int count, int requestLength, const InstrumentModel& m, bool faulty,
                  int turnaroundMs, int baud, Network* network);

    // Microseconds until the next scheduled piece is due (0 when it is); -1 when none is.
    long long MicrosToNext() const;

    // Sends what is due (what is due within 2 ms is slept to, to the microsecond, and logged
    // late as SleepUntil does). False once hung up or the client went away.
    bool SendDue();

    // Writes all of bytes. False when the client went away: the connection is then ended
    // and the next client may come.
    bool Write(const unsigned char* bytes, int count);

    // A pseudo-terminal's hang-up throws away what its reader has not read yet, so the reply
    // bytes are first left for the reader to take; otherwise the line would go dead before
    // the bytes it already carried, depending on who the machine ran first.
    void LetTheReaderTakeWhatWasSent();

    void HangUp();

    // TCP: the client closed its connection; the next one may come.
    void EndConnection();

    void Close();

private:
    // The reply due first, or -1; start is when it goes on the line.
    int NextReply(timespec& start) const;
    // Puts the pieces of the reply starting at `start` in the order they go.
    void Start(const ScheduledReply& reply, const timespec& start);
};

// A pseudo-terminal, with a symbolic link to it at link (nullptr: none).
Line OpenPseudoTerminal(const char* link);

// Listens on [HOST:]PORT ("4001", "127.0.0.1:0", "[::1]:0", "localhost:4001").
Line OpenTcp(const char* listenOn);

// Takes the next client, if one is waiting.
void Accept(Line& line);

Line OpenDevice(const char* path);
