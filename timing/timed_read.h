// The read rules, whatever waits for the bytes. A read returns when the bytes asked for have
// arrived or the window has closed; on a serial line also once more than the gap limit passes
// between two received bytes (a pause on the wire ends a reply). Over a network the gaps are
// the network's, not the instrument's, so there the window alone judges.
#pragma once

#include "timing/deadline.h"

enum class ReadStep {
    Data,     // bytes were read
    Nothing,  // woken with nothing to read: look again
    Ended,    // the line ended (a hang-up, a closed or reset connection, an error)
};

struct ReadRule {
    Deadline window;  // when the read ends at the latest
    int gapMs;        // more than this between two bytes ends the read; 0: no such rule
};

// wait(deadline): true when something may be read, false once the deadline passed.
// readSome(bytes, count, got): reads what is there into bytes, setting got.
// Returns the bytes read; ended tells whether the line ended during the read.
template <typename Wait, typename ReadSome>
int TimedRead(unsigned char* bytes, int count, const ReadRule& rule, Wait wait, ReadSome readSome, bool& ended) {
    ended = false;
    Deadline gap = rule.window;  // the gap limit applies from the first byte on
    int got = 0;
    while (got < count) {
        const Deadline limit = got > 0 && rule.gapMs > 0 ? Deadline::Earlier(rule.window, gap) : rule.window;
        if (!wait(limit)) break;  // time-out
        int n = 0;
        const ReadStep step = readSome(bytes + got, count - got, n);
        if (step == ReadStep::Ended) {
            ended = true;
            break;
        }
        if (step == ReadStep::Data && n > 0) {
            got += n;
            if (rule.gapMs > 0) gap = Deadline(rule.gapMs);
        } else if (rule.window.Expired()) {
            break;  // woken by bytes that were no data (a network's commands) after the window
        }
    }
    return got;
}
