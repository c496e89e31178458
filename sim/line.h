// The simulator's line: a pseudo-terminal of its own, a real serial device, or a TCP port
// served as a serial device server; the reply sent with a real line's timing, its faults, and
// the network between a server and its client.
#pragma once

#include <time.h>

#include <random>
#include <string>

#include "sim/instrument.h"
#include "sim/network.h"

// The network between the simulator, as a device server, and its client (--net-*).
struct Network {
    NetworkManners manners;
    std::mt19937_64 random;
};

class Line {
public:
    int fd = -1;
    int keeper = -1;  // the pseudo-terminal's other side, kept open so it lives between exchanges
    std::string path;
    std::string link;  // a symbolic link to path, removed with the line
    bool device = false;  // a real serial device rather than a pseudo-terminal of our own
    int listener = -1;    // TCP: the listening socket; fd is then the connection, -1 between clients

    // Sends the reply with the timing of a real line: at `baud`, the request's own bytes
    // take their wire time to arrive (the pseudo-terminal delivers them at once), and each
    // reply byte is handed over when its wire time has passed. Faults add a delay before
    // the reply, gaps between its bytes, or a hang-up. With a network, the bytes then go
    // through it. False once hung up or the client went away.
    bool Send(const unsigned char* bytes, int count, int requestLength, const InstrumentModel& m, bool faulty,
              int baud, Network* network);

    // The reply through the network: each piece goes when the schedule says, counted from
    // when its last byte would have gone without the network. A hang-up lets the bytes before
    // it through, then ends the connection after the last of them, and no sooner than the
    // network's delay after the reply was due (the end travels as the data does).
    bool SendThrough(Network& network, const unsigned char* bytes, int count, const timespec& firstByte,
                     long long stepMicros, int hangUpAfter);

    // Sleeps until `when` as SleepUntil does (and logs it late the same way), but watches the
    // connection meanwhile: a client that goes away during a long network delay ends it at
    // once, and a stop is not kept waiting. False then: the client went away (its connection
    // is ended), or the simulator is to stop.
    bool WaitWatching(const timespec& when, const char* what);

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
};

// A pseudo-terminal, with a symbolic link to it at link (nullptr: none).
Line OpenPseudoTerminal(const char* link);

// Listens on [HOST:]PORT ("4001", "127.0.0.1:0", "[::1]:0", "localhost:4001").
Line OpenTcp(const char* listenOn);

// Takes the next client, if one is waiting.
void Accept(Line& line);

Line OpenDevice(const char* path);
