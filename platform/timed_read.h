// The read rule every kind of port keeps, whatever waits for its bytes: a read returns when
// the bytes asked for have arrived, SERIAL_READ_TOTAL_MS after it began, or once more than
// SERIAL_READ_INTERVAL_MS pass between two received bytes, whichever comes first.
#pragma once

#include "platform/deadline.h"
#include "platform/serial_port.h"

enum class ReadStep {
    Data,     // bytes were read
    Nothing,  // woken with nothing to read: look again
    Ended,    // the line ended (a hang-up, a closed or reset connection, an error)
};

// wait(deadline): true when something may be read, false once the deadline passed.
// readSome(bytes, count, got): reads what is there into bytes, setting got.
// Returns the bytes read; ended tells whether the line ended during the read.
template <typename Wait, typename ReadSome>
int TimedRead(unsigned char* bytes, int count, Wait wait, ReadSome readSome, bool& ended) {
    ended = false;
    const Deadline total(SERIAL_READ_TOTAL_MS);
    Deadline interval = total;  // the gap limit applies from the first byte on
    int got = 0;
    while (got < count) {
        const Deadline limit = got > 0 ? Deadline::Earlier(total, interval) : total;
        if (!wait(limit)) break;  // time-out
        int n = 0;
        const ReadStep step = readSome(bytes + got, count - got, n);
        if (step == ReadStep::Ended) {
            ended = true;
            break;
        }
        if (step == ReadStep::Data && n > 0) {
            got += n;
            interval = Deadline(SERIAL_READ_INTERVAL_MS);
        }
    }
    return got;
}
