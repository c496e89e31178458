// The network between a serial device server and its client, as the simulator plays it
// behind --tcp: each reply cut in pieces, each piece late by a delay and a random jitter,
// and never one overtaking the piece before it, as TCP keeps order. Pure: times are plain
// microseconds on any clock, the sending is the simulator program's.
#pragma once

#include <random>
#include <vector>

constexpr int NET_MAX_MS = 10000;  // the most --net-delay and --net-jitter take

struct NetworkManners {
    int delayMs = 0;     // every piece arrives this much after it was ready
    int jitterMs = 0;    // and up to this much more, drawn anew for each piece
    int pieceBytes = 0;  // 0: the whole reply in one piece
};

struct NetPiece {
    int offset;             // of its first byte in the reply
    int length;
    long long readyMicros;  // when its last byte would have gone without the network
    long long dueMicros;    // ready + delay + this piece's jitter
    long long sendMicros;   // the later of due and the piece before's send
};

// The pieces of a reply of `count` bytes whose first byte would go at firstByteMicros and
// each next one byteMicros later (0: all at once). Jitter draws come from `random`, so a
// seeded engine gives the same schedule on every run and every platform.
std::vector<NetPiece> ScheduleReply(const NetworkManners& net, int count, long long firstByteMicros,
                                    long long byteMicros, std::mt19937_64& random);
