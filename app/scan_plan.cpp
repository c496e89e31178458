#include "app/scan_plan.h"

#include <climits>

#include "link/frame.h"
#include "link/instrument_link.h"
#include "link/result.h"

namespace {

// A frame of lengthField + 4 bytes answering a name request (Z = R = 0) at its own address:
// the address, or -1. head: at least its first 7 bytes. Only the fields in head are checked.
int NameReplyAddress(const unsigned char* head, int bytes) {
    const int lengthField = FrameLengthField(head);
    if (head[0] != 0 || lengthField < FRAME_LENGTH_MIN || lengthField >= LINK_BUFFER_SIZE) return -1;
    if (bytes != lengthField + FRAME_HEAD_SIZE) return -1;  // more or less than one frame
    if (head[4] != OP_READ && head[4] != OP_ERROR_REPLY) return -1;
    if (head[5] != 0 || head[6] != 0) return -1;
    return head[1];
}

// The address a whole frame read in a window names, checksum and all, or -1.
int FrameAddress(const unsigned char* frame, int arrived) {
    if (arrived < FRAME_OVERHEAD) return -1;
    const int address = NameReplyAddress(frame, arrived);
    if (address < 0 || CheckReply(frame, FrameLengthField(frame), address, 0, 0) == RESULT_BAD_FRAME) return -1;
    return address;
}

// The address the first bytes of a drop name, when the drop was exactly one frame, or -1.
int DropAddress(const unsigned char* first, int kept, int count) {
    if (kept < FRAME_DATA_OFFSET) return -1;
    return NameReplyAddress(first, count);
}

bool MayStillAnswer(const ScanPlan& plan, int address) {
    return address >= 0 && (plan.marks[address] == ScanMark::Waiting || plan.marks[address] == ScanMark::AskAgain);
}

void AskAgain(ScanPlan& plan, int address, AskAgainWhy why, int lateOf) {
    if (plan.marks[address] != ScanMark::AskAgain || why == AskAgainWhy::AnsweredLate) {
        plan.why[address] = why;
        plan.lateOf[address] = static_cast<unsigned char>(lateOf);
    }
    plan.marks[address] = ScanMark::AskAgain;
}

// Bytes that name no one: every address whose reply may have started since the line was last
// seen quiet is asked again.
void Unnamed(ScanPlan& plan, AskAgainWhy why) {
    for (int a = 0; a < INSTRUMENT_ADDRESSES; ++a)
        if (plan.marks[a] == ScanMark::Waiting && plan.dueUs[a] > plan.lastQuietUs) AskAgain(plan, a, why, 0);
}

// The bytes of one look: a late reply named by its whole frame, or bytes that name no one.
// Returns the address they named, or -1.
int LateBytes(ScanPlan& plan, int named) {
    if (plan.atFrameStart && MayStillAnswer(plan, named)) {
        AskAgain(plan, named, AskAgainWhy::AnsweredLate, 0);
        return named;
    }
    Unnamed(plan, AskAgainWhy::UnnamedBytes);
    return -1;
}

void Quiet(ScanPlan& plan, long long atUs) {
    if (atUs > plan.lastQuietUs) plan.lastQuietUs = atUs;
    plan.atFrameStart = true;
    for (int a = 0; a < INSTRUMENT_ADDRESSES; ++a)
        if (plan.marks[a] == ScanMark::Waiting && plan.dueUs[a] <= plan.lastQuietUs) plan.marks[a] = ScanMark::Silent;
}

// A drop that went on until the line was quiet (the discard's bound of about a frame's time
// ends one that never does: more than a frame's bytes).
bool DropEndedQuiet(int count) { return count <= LINK_FRAME_CAPACITY; }

}  // namespace

void PlanStart(ScanPlan& plan) {
    for (int a = 0; a < INSTRUMENT_ADDRESSES; ++a) {
        plan.marks[a] = ScanMark::Unasked;
        plan.why[a] = AskAgainWhy::None;
        plan.lateOf[a] = 0;
        plan.dueUs[a] = 0;
    }
    plan.lastDueUs = LLONG_MIN;
    plan.lastQuietUs = LLONG_MIN;  // nothing seen yet
    plan.atFrameStart = false;
    plan.nextToShow = 0;
}

void PlanExchange(ScanPlan& plan, const ScanExchange& e) {
    const int c = e.address;
    if (e.result == RESULT_PORT_ERROR) {
        // As the scan always had it, a dot; but the line went unwatched, and whatever came
        // meanwhile is gone: every reply still possible may have been lost.
        plan.marks[c] = ScanMark::Silent;
        Unnamed(plan, AskAgainWhy::LineUnwatched);
        plan.atFrameStart = false;
        return;
    }
    if (e.staleCount > 0) {
        LateBytes(plan, DropAddress(e.staleFirst, e.staleKept, e.staleCount));
        // The discard went on until the line was quiet, before the request went.
        if (DropEndedQuiet(e.staleCount)) Quiet(plan, e.startUs);
        else plan.atFrameStart = false;
    }
    plan.dueUs[c] = e.sentUs + e.lateLimitMs * 1000LL;
    if (plan.dueUs[c] > plan.lastDueUs) plan.lastDueUs = plan.dueUs[c];
    if (e.arrived == 0) {
        plan.marks[c] = ScanMark::Waiting;
        Quiet(plan, e.endUs);  // nothing came for the whole window
        return;
    }
    if (e.result < RESULT_NO_REPLY) {
        plan.marks[c] = ScanMark::Found;  // its own reply, whole and right
        plan.atFrameStart = true;
        return;
    }
    // Bytes in its window that are not its reply: someone's late reply, or noise. Its request
    // may have gone while they were on the line, and its own reply may be among them or after.
    plan.marks[c] = ScanMark::Waiting;
    const int named = LateBytes(plan, FrameAddress(e.frame, e.arrived));
    if (named >= 0) {
        AskAgain(plan, c, AskAgainWhy::DuringLateReply, named);
        plan.atFrameStart = true;  // the frame was read to its end
    } else {
        AskAgain(plan, c, AskAgainWhy::UnnamedBytes, 0);
        plan.atFrameStart = false;
    }
}

void PlanListen(ScanPlan& plan, long long endUs, int count, const unsigned char* first, int kept, bool lost) {
    if (lost) {
        Unnamed(plan, AskAgainWhy::LineUnwatched);
        plan.atFrameStart = false;
        return;
    }
    if (count > 0) LateBytes(plan, DropAddress(first, kept, count));
    if (DropEndedQuiet(count)) Quiet(plan, endUs);
    else plan.atFrameStart = false;
}

void PlanGiveUp(ScanPlan& plan, AskAgainWhy why) {
    for (int a = 0; a < INSTRUMENT_ADDRESSES; ++a)
        if (plan.marks[a] == ScanMark::Waiting) AskAgain(plan, a, why, 0);
}

int PlanNextToShow(const ScanPlan& plan) {
    if (plan.nextToShow >= INSTRUMENT_ADDRESSES) return -1;
    const ScanMark mark = plan.marks[plan.nextToShow];
    return mark == ScanMark::Silent || mark == ScanMark::Found ? plan.nextToShow : -1;
}

bool PlanAllSettled(const ScanPlan& plan) { return plan.lastQuietUs >= plan.lastDueUs; }

int PlanAskAgainCount(const ScanPlan& plan) {
    int count = 0;
    for (const ScanMark mark : plan.marks) count += mark == ScanMark::AskAgain;
    return count;
}
