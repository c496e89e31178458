// The whole bus: every address asked for its name, every instrument that answers reported.
//
// Quick first, certain after: each address is asked with a short window, just long enough for
// a quick instrument's reply to start; the bytes of a reply that comes later are not noise but
// a sign (scan_plan.h), and every address whose answer may have been lost is asked again with
// the whole window once the line has had time to fall quiet. The output is what asking each
// address with the whole window would show, in address order: an address's dot or report goes
// out once no late reply can change it any more.
#include "app/scan.h"

#include <cstring>

#include "app/modes.h"
#include "app/scan_plan.h"
#include "app/session.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/report.h"
#include "console/texts.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "timing/deadline.h"

namespace {

// The quick window: the request's wire time (8 bytes at 9600 baud, 8.33 ms: on a pseudo-
// terminal, and on a USB adapter whose driver reports its queue empty before the bytes are
// out, the window starts while the request is still on the line), then the allowance for the
// instrument's turnaround and its first byte (README, "Scan": measured on the simulator).
constexpr int REQUEST_WIRE_MS = (FRAME_OVERHEAD * 10 * 1000 + SERIAL_BAUD_RATE - 1) / SERIAL_BAUD_RATE;
constexpr int TURNAROUND_ALLOWANCE_MS = 12;
constexpr int QUICK_WINDOW_MS = REQUEST_WIRE_MS + TURNAROUND_ALLOWANCE_MS;
// Beyond the whole window, how much later a reply may still start: the clock read after the
// request went, and a network's round trip that changed since it was measured.
constexpr int LATE_MARGIN_MS = 20;
// How long after the last reply could have started the scan goes on watching a line that does
// not fall quiet: the longest frame's time on the line, and some.
constexpr int LISTEN_BOUND_MS = 1200;

// An instrument found, its request and reply kept until its report can go out.
struct HeldReport {
    int result;
    int txLength;
    int rxLength;
    unsigned char tx[FRAME_OVERHEAD];
    unsigned char rx[LINK_FRAME_CAPACITY];
};

HeldReport held[INSTRUMENT_ADDRESSES];  // only the entries of instruments found are ever touched
InstrumentLink shownLink;              // the held frames, as the report reads them

void Hold(int address, const InstrumentLink& link, int result) {
    HeldReport& h = held[address];
    h.result = result;
    h.txLength = link.txLength < FRAME_OVERHEAD ? link.txLength : FRAME_OVERHEAD;
    h.rxLength = link.rxLength;
    std::memcpy(h.tx, link.txFrame, static_cast<size_t>(h.txLength));
    std::memcpy(h.rx, link.rxFrame, static_cast<size_t>(h.rxLength));
}

// Where the instruments found go besides the screen (--scan --jsonl), for this scan.
struct FoundTo {
    const CommandLine& line;
    Sinks* sinks;
};

// Ctrl+C, or the reader of --jsonl - gone: the rest of the bus is not asked.
bool Stopped(const FoundTo& to) { return StopRequested() || (to.sinks != nullptr && SinksEnded(*to.sinks)); }

void PrintFound(int address, const InstrumentLink& link, int result, Reading& reading, const FoundTo& to) {
    if (to.sinks != nullptr) RecordFound(*to.sinks, to.line, address, result, reading);
    PrintConsoleText(TEXT_FOUND.c_str());
    OutputFormat("%d \r\n\n", address);
    PrintConsoleText(CAPTION_NAME.c_str());
    PrintReport(link, result, reading);
}

void PrintHeld(int address, const FoundTo& to) {
    const HeldReport& h = held[address];
    std::memset(shownLink.rxFrame, 0, sizeof shownLink.rxFrame);
    std::memcpy(shownLink.txFrame, h.tx, static_cast<size_t>(h.txLength));
    std::memcpy(shownLink.rxFrame, h.rx, static_cast<size_t>(h.rxLength));
    shownLink.txLength = h.txLength;
    Reading reading{};
    JudgeReply(shownLink.rxFrame, address, 0x00, 0x00, reading, shownLink.rxLength);
    PrintFound(address, shownLink, h.result, reading, to);
}

// Every outcome that can go out now, in address order; the instruments among them into found.
void ShowSettled(ScanPlan& plan, const FoundTo& to, int* found, int& count) {
    for (int a; (a = PlanNextToShow(plan)) >= 0; ++plan.nextToShow) {
        if (plan.marks[a] == ScanMark::Found) {
            found[count++] = a;
            PrintHeld(a, to);
        } else {
            Output(".", 1);
        }
        plan.marks[a] = ScanMark::Shown;
    }
}

const char* WhyText(AskAgainWhy why) {
    switch (why) {
        case AskAgainWhy::AnsweredLate: return SCAN_AGAIN_ANSWERED_LATE.c_str();
        case AskAgainWhy::DuringLateReply: return SCAN_AGAIN_DURING_LATE_REPLY.c_str();
        case AskAgainWhy::LineUnwatched: return SCAN_AGAIN_LINE_UNWATCHED.c_str();
        default: return SCAN_AGAIN_UNNAMED_BYTES.c_str();
    }
}

// --verbose: one line naming the addresses asked again, in runs of one reason.
void PrintAskAgain(const ScanPlan& plan) {
    PrintConsoleText(SCAN_AGAIN.c_str());
    bool first = true;
    for (int a = 0; a < INSTRUMENT_ADDRESSES; ++a) {
        if (plan.marks[a] != ScanMark::AskAgain) continue;
        int last = a;
        while (last + 1 < INSTRUMENT_ADDRESSES && plan.marks[last + 1] == ScanMark::AskAgain &&
               plan.why[last + 1] == plan.why[a] && plan.lateOf[last + 1] == plan.lateOf[a])
            ++last;
        if (!first) Output("; ", 2);
        first = false;
        if (last > a) OutputFormat("%d-%d", a, last);
        else OutputFormat("%d", a);
        PrintConsoleText(WhyText(plan.why[a]));
        if (plan.why[a] == AskAgainWhy::DuringLateReply) OutputFormat("%d", plan.lateOf[a]);
        a = last;
    }
    Output("\r\n", 2);
}

// --timeout: one fixed window for every address, each outcome shown as it comes. Returns the
// instruments found, or -1 when stopped (a watch's Ctrl+C during the scan of --address all:
// after the address in progress, and what was found so far is not taken for the bus).
int ScanWithOneWindow(InstrumentLink& link, const FoundTo& to, int* found) {
    int count = 0;
    for (int address = 0; address < INSTRUMENT_ADDRESSES; ++address) {
        if (Stopped(to)) return -1;
        const int result = link.Exchange(address, OP_READ, 0x00, 0x00, 0);
        // An instrument that answers with one of its error codes is there too; a silent
        // address, a garbled frame or a port error is a dot.
        if (result >= RESULT_NO_REPLY) {
            Output(".", 1);
            continue;
        }
        found[count++] = address;
        PrintFound(address, link, result, LastReading, to);
    }
    return count;
}

ScanPlan plan;

// The quick pass, the wait for the late replies, and the addresses asked again. Returns the
// instruments found, or -1 when stopped.
int ScanQuickThenCertain(InstrumentLink& link, const FoundTo& to, int* found) {
    PlanStart(plan);
    int count = 0;
    link.headWindowMs = QUICK_WINDOW_MS;
    link.seeLateBytes = true;
    for (int address = 0; address < INSTRUMENT_ADDRESSES; ++address) {
        if (Stopped(to)) return -1;
        const int result = link.Exchange(address, OP_READ, 0x00, 0x00, 0);
        if (result < RESULT_NO_REPLY) Hold(address, link, result);
        // A device server's connection made again before the request: whatever the line
        // carried meanwhile is lost, as when the port fails.
        if (link.lineUnwatched) PlanListen(plan, link.requestStartUs, 0, link.staleFirst, 0, true);
        const int kept = link.staleCount < LINK_STALE_KEPT ? link.staleCount : LINK_STALE_KEPT;
        const ScanExchange seen{address,          link.requestStartUs, link.requestSentUs, link.readEndUs,
                                link.wholeWindowMs + LATE_MARGIN_MS, link.staleCount, link.staleFirst, kept,
                                result,           link.rxFrame,        link.rxArrived};
        PlanExchange(plan, seen);
        ShowSettled(plan, to, found, count);
    }
    // The replies that may still come get their time, the line watched meanwhile; a line that
    // never falls quiet is given up on once the longest frame would have ended.
    const long long giveUpUs = plan.lastDueUs + LISTEN_BOUND_MS * 1000LL;
    AskAgainWhy unsettled = AskAgainWhy::UnnamedBytes;
    while (!PlanAllSettled(plan) && SteadyMicros() < giveUpUs) {
        if (Stopped(to)) return -1;
        const long long left = plan.lastDueUs - SteadyMicros();
        const int bytes = link.Listen(left > 0 ? static_cast<int>(left / 1000) + 1 : 1);
        const int kept = bytes < LINK_STALE_KEPT ? bytes : LINK_STALE_KEPT;
        PlanListen(plan, link.readEndUs, bytes < 0 ? 0 : bytes, link.staleFirst, kept, bytes < 0);
        ShowSettled(plan, to, found, count);
        if (bytes < 0) {  // the port is gone: nothing more can be seen of the line
            unsettled = AskAgainWhy::LineUnwatched;
            break;
        }
    }
    PlanGiveUp(plan, unsettled);
    link.headWindowMs = 0;  // from here on, every exchange has the whole window
    link.seeLateBytes = false;
    link.ClosePort();
    if (to.line.verbose && PlanAskAgainCount(plan) > 0) PrintAskAgain(plan);
    for (int address = 0; address < INSTRUMENT_ADDRESSES; ++address) {
        if (plan.marks[address] != ScanMark::AskAgain) continue;
        if (Stopped(to)) return -1;
        const int result = link.Exchange(address, OP_READ, 0x00, 0x00, 0);
        if (result < RESULT_NO_REPLY) Hold(address, link, result);
        plan.marks[address] = result < RESULT_NO_REPLY ? ScanMark::Found : ScanMark::Silent;
        ShowSettled(plan, to, found, count);
    }
    return count;
}

// Stopped: the instruments found in their own quick window but held behind a lower address
// whose outcome was still open go out too, in address order; the rest of the bus is not told.
void ShowHeldWhenStopped(const FoundTo& to) {
    for (int a = plan.nextToShow; a < INSTRUMENT_ADDRESSES; ++a)
        if (plan.marks[a] == ScanMark::Found) PrintHeld(a, to);
}

}  // namespace

int ScanBus(InstrumentLink& link, const CommandLine& line, int* found, Sinks* sinks) {
    PrintConsoleText(TEXT_SCAN.c_str());
    PrintPort(line.port);
    Output(": \r\n", 4);
    // --timeout is the user's word on the bus: one window for every address.
    const FoundTo to{line, sinks};
    FineTimingBegin();  // the quick windows to the millisecond, not to Windows's clock tick
    const bool quickFirst = line.timeoutMs == 0;
    const int count = quickFirst ? ScanQuickThenCertain(link, to, found) : ScanWithOneWindow(link, to, found);
    FineTimingEnd();
    link.headWindowMs = 0;  // the link goes on to read the instruments found (--address all)
    link.seeLateBytes = false;
    link.ClosePort();
    if (count < 0) {
        if (quickFirst) ShowHeldWhenStopped(to);
        PrintConsoleText(TEXT_SEARCH_STOPPED.c_str());
        return 0;
    }
    PrintConsoleText(TEXT_FOUND_COUNT.c_str());
    OutputFormat("%d\r\n", count);
    return count;
}

bool RunScan(const CommandLine& line, Sinks& sinks) {
    InstrumentLink link;
    PointLink(link, line);
    int found[INSTRUMENT_ADDRESSES];
    return ScanBus(link, line, found, &sinks) > 0;
}
