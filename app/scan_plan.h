// The scan's book of the bus in its quick pass: which address is settled, which may still have
// a late reply coming, which must be asked again with the whole window, and when an address's
// outcome may be shown. Pure: times are microseconds on any one clock, the exchanges are
// scan.cpp's.
//
// Every byte the line carries is seen by some look (the discard before a request, or a read),
// in order. A reply that comes after its quick window shows up in a later look: a whole frame
// seen from its first byte names its address; anything else names no one, and every address
// whose reply may be among those bytes is asked again. An address is settled once the line has
// been seen quiet after the latest moment its reply could have started.
#pragma once

#include "app/command_line.h"

enum class ScanMark : unsigned char {
    Unasked,
    Waiting,   // nothing came in its quick window; a late reply may still come
    Silent,    // settled: no reply of its can come any more
    Found,     // it answered in its own window
    AskAgain,  // its answer may have been lost: to be asked again with the whole window
    Shown,     // its dot or its report is out
};

enum class AskAgainWhy : unsigned char {
    None,
    AnsweredLate,     // its own reply came after its window
    DuringLateReply,  // its request went while another's late reply was on the line (lateOf)
    UnnamedBytes,     // late bytes came that name no address, and its reply may be among them
    LineUnwatched,    // the port failed while its reply could still come
};

struct ScanPlan {
    ScanMark marks[INSTRUMENT_ADDRESSES];
    AskAgainWhy why[INSTRUMENT_ADDRESSES];
    unsigned char lateOf[INSTRUMENT_ADDRESSES];
    long long dueUs[INSTRUMENT_ADDRESSES];  // the latest its reply can start: past it and a quiet line, settled
    long long lastDueUs;                    // the latest of them all
    long long lastQuietUs;                  // the line was last seen quiet then
    bool atFrameStart;                      // the next byte seen starts a frame: the last look ended quiet or at a frame's end
    int nextToShow;
};

// What the exchange with one address saw of the line, in time order.
struct ScanExchange {
    int address;
    long long startUs;  // the discard before the request was over (the line quiet, when it found bytes)
    long long sentUs;   // the request had gone: its window began
    long long endUs;    // the reads were over
    int lateLimitMs;    // how long after sentUs its reply can start at the latest
    int staleCount;     // bytes the discard dropped before the request, and the first of them
    const unsigned char* staleFirst;
    int staleKept;
    int result;                  // the exchange's result
    const unsigned char* frame;  // what came in its window: arrived bytes
    int arrived;
};

void PlanStart(ScanPlan& plan);

// Takes in one exchange of the quick pass: the stale bytes before it, then its window.
void PlanExchange(ScanPlan& plan, const ScanExchange& exchange);

// Takes in a look at the line without a request, over at endUs, in which count bytes came
// (the first in first, kept of them) and were dropped until the line was quiet; lost: the port
// failed or could not be opened, and the line went unwatched.
void PlanListen(ScanPlan& plan, long long endUs, int count, const unsigned char* first, int kept, bool lost);

// Every address still waiting for a late reply that may have been lost is asked again: the line
// could not be watched to its end (the port gone, a line that never fell quiet).
void PlanGiveUp(ScanPlan& plan, AskAgainWhy why);

// The address whose outcome is the next to show (Silent or Found, every lower one shown), or -1.
int PlanNextToShow(const ScanPlan& plan);

// True when every address asked has had the line seen quiet after its latest reply could start.
bool PlanAllSettled(const ScanPlan& plan);

// The addresses to ask again.
int PlanAskAgainCount(const ScanPlan& plan);
