#include "sim/network.h"

std::vector<NetPiece> ScheduleReply(const NetworkManners& net, int count, long long firstByteMicros,
                                    long long byteMicros, std::mt19937_64& random) {
    std::vector<NetPiece> pieces;
    const int size = net.pieceBytes > 0 ? net.pieceBytes : count;
    // The engine's output is fixed by the standard, a distribution's is not: the draw is
    // taken by hand so that a seed means the same jitter everywhere. The bias of the modulo
    // over 64 bits is far below anything a clock could show.
    const unsigned long long jitterValues = static_cast<unsigned long long>(net.jitterMs) * 1000 + 1;
    long long previousSend = 0;
    for (int offset = 0; offset < count; offset += size) {
        NetPiece piece{};
        piece.offset = offset;
        piece.length = count - offset < size ? count - offset : size;
        piece.readyMicros = firstByteMicros + (offset + piece.length - 1) * byteMicros;
        const long long jitter = static_cast<long long>(random() % jitterValues);
        piece.dueMicros = piece.readyMicros + net.delayMs * 1000LL + jitter;
        piece.sendMicros = offset == 0 || piece.dueMicros > previousSend ? piece.dueMicros : previousSend;
        previousSend = piece.sendMicros;
        pieces.push_back(piece);
    }
    return pieces;
}
