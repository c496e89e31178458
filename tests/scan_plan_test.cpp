// The scan's book of the bus: what a late reply's bytes make of the addresses around them, and
// when an address's outcome may go out. Times are made up: an exchange every 21 ms, a reply
// possible up to 220 ms after its request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scan_plan.h"
#include "link/frame.h"
#include "link/instrument_link.h"
#include "link/result.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr long long kStepUs = 21000;
constexpr int kLateMs = 220;

Bytes NameReply(int address, const std::string& name) {
    unsigned char frame[64];
    const int n = BuildFrame(frame, address, OP_READ, 0, 0, reinterpret_cast<const unsigned char*>(name.data()),
                             static_cast<int>(name.size()));
    return Bytes(frame, frame + n);
}

// One exchange of the quick pass at address, its time the address's slot: stale bytes before
// the request, then what came in its window (judged as the link judges it: its own reply is
// result 0, anything else that came 257, nothing 256).
void Exchange(ScanPlan& plan, int address, const Bytes& stale, const Bytes& window, bool ownReply = false) {
    const long long at = address * kStepUs;
    ScanExchange e{};
    e.address = address;
    e.startUs = at;
    e.sentUs = at + 100;
    e.endUs = at + kStepUs - 100;
    e.lateLimitMs = kLateMs;
    e.staleCount = static_cast<int>(stale.size());
    e.staleFirst = stale.data();
    e.staleKept = e.staleCount < LINK_STALE_KEPT ? e.staleCount : LINK_STALE_KEPT;
    e.result = ownReply ? RESULT_OK : window.empty() ? RESULT_NO_REPLY : RESULT_BAD_FRAME;
    e.frame = window.data();
    e.arrived = static_cast<int>(window.size());
    PlanExchange(plan, e);
}

// The quick pass over 0..last with the given looks; the others silent.
struct Look {
    int at;           // the exchange whose discard or window saw them
    Bytes stale;      // dropped before its request
    Bytes window;     // came in its window
    bool ownReply;    // the window held its own reply
};

ScanPlan Pass(int last, const std::vector<Look>& looks) {
    ScanPlan plan;
    PlanStart(plan);
    for (int a = 0; a <= last; ++a) {
        Look look{a, {}, {}, false};
        for (const Look& l : looks)
            if (l.at == a) look = l;
        Exchange(plan, a, look.stale, look.window, look.ownReply);
    }
    return plan;
}

std::string Marks(const ScanPlan& plan, int from, int to) {
    std::string marks;
    for (int a = from; a <= to; ++a) {
        switch (plan.marks[a]) {
            case ScanMark::Unasked: marks += '-'; break;
            case ScanMark::Waiting: marks += 'w'; break;
            case ScanMark::Silent: marks += '.'; break;
            case ScanMark::Found: marks += 'F'; break;
            case ScanMark::AskAgain: marks += 'A'; break;
            case ScanMark::Shown: marks += 's'; break;
        }
    }
    return marks;
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(ScanPlan, LateBytesAskAgainWhoseAnswerMayBeAmongThem) {
    const Bytes reply10 = NameReply(10, "pH-150");
    const Bytes reply12 = NameReply(12, "pH-150");
    const Bytes reply30 = NameReply(30, "pH-150");
    struct Case {
        const char* what;
        std::vector<Look> looks;
        std::string marks;  // addresses 0..19 after the pass over 0..19: '.' settled, w waiting, A ask again, F found
    };
    // A reply can come 220 ms after its request: ten and a half slots. After the pass over
    // 0..19 (its last window over at 19 * 21 + 20.9 ms), 0..9 are settled.
    const Case cases[] = {
        {"a quiet bus", {}, "..........wwwwwwwwww"},
        {"a quick instrument", {{4, {}, NameReply(4, "x"), true}}, "....F.....wwwwwwwwww"},
        {"a reply in a later window, whole: the late one, and the one whose request met it",
         {{12, {}, reply10, false}}, "..........AwAwwwwwww"},
        {"a reply dropped before a request, exactly one frame: the late one alone",
         {{12, reply10, {}, false}}, "..........Awwwwwwwww"},
        {"a frame of an address not asked yet names no one: every address whose reply may be among the bytes",
         {{12, {}, reply30, false}}, "..AAAAAAAAAAAwwwwwww"},
        {"a frame and more bytes dropped at once",
         {{12, Join(reply10, {0x55}), {}, false}}, "..AAAAAAAAAAwwwwwwww"},
        {"part of a frame", {{12, {}, Bytes(reply10.begin(), reply10.begin() + 9), false}}, "..AAAAAAAAAAAwwwwwww"},
        {"a whole frame after bytes that named no one, with no quiet between",
         {{12, {}, {0x55, 0x55, 0x55, 0x55}, false}, {13, reply10, {}, false}}, "..AAAAAAAAAAAwwwwwww"},
        {"a frame of the address itself that fails its checks",
         {{12, {}, Join(Bytes(reply12.begin(), reply12.end() - 1), {0x00}), false}}, "..AAAAAAAAAAAwwwwwww"},
    };
    for (const Case& c : cases) {
        const ScanPlan plan = Pass(19, c.looks);
        EXPECT_EQ(c.marks, Marks(plan, 0, 19)) << c.what;
    }
}

TEST(ScanPlan, AReplyNamingASettledAddressNamesNoOne) {
    // 10's reply, 300 ms late: by then 10 was settled, so the bytes are no one's.
    const ScanPlan plan = Pass(30, {{25, {}, NameReply(10, "pH"), false}});
    EXPECT_EQ(ScanMark::Silent, plan.marks[10]);
    EXPECT_EQ("..AAAAAAAAAAAwwww", Marks(plan, 13, 29)) << "from the first whose reply may have started since the last quiet look";
    EXPECT_EQ(AskAgainWhy::UnnamedBytes, plan.why[25]);
}

TEST(ScanPlan, OutcomesGoOutInAddressOrderOnceNothingCanChangeThem) {
    ScanPlan plan = Pass(19, {{4, {}, NameReply(4, "x"), true}, {12, {}, NameReply(10, "pH"), false}});
    std::string shown;
    const auto show = [&plan, &shown] {
        for (int a; (a = PlanNextToShow(plan)) >= 0; ++plan.nextToShow) {
            shown += plan.marks[a] == ScanMark::Found ? 'F' : '.';
            plan.marks[a] = ScanMark::Shown;
        }
    };
    show();
    EXPECT_EQ("....F.....", shown) << "up to the first address not settled";
    EXPECT_FALSE(PlanAllSettled(plan));
    // A quiet look past the last reply's time settles every address still waiting.
    PlanListen(plan, 19 * kStepUs + 100 + kLateMs * 1000LL, 0, nullptr, 0, false);
    EXPECT_TRUE(PlanAllSettled(plan));
    show();
    EXPECT_EQ("....F.....", shown) << "10 is to be asked again, and holds back the rest";
    EXPECT_EQ(2, PlanAskAgainCount(plan));
    EXPECT_EQ(AskAgainWhy::AnsweredLate, plan.why[10]);
    EXPECT_EQ(AskAgainWhy::DuringLateReply, plan.why[12]);
    EXPECT_EQ(10, plan.lateOf[12]);
    plan.marks[10] = ScanMark::Found;
    show();
    EXPECT_EQ("....F.....F.", shown);
}

TEST(ScanPlan, APortThatFailedLeavesTheRepliesStillPossibleToBeAskedAgain) {
    ScanPlan plan;
    PlanStart(plan);
    for (int a = 0; a < 15; ++a) Exchange(plan, a, {}, {});
    ScanExchange failed{};
    failed.address = 15;
    failed.result = RESULT_PORT_ERROR;
    PlanExchange(plan, failed);
    EXPECT_EQ(".....AAAAAAAAAA.", Marks(plan, 0, 15)) << "the port error itself is a dot, as it always was";
    EXPECT_EQ(AskAgainWhy::LineUnwatched, plan.why[5]);

    // A port that never opens: nothing is ever waited for.
    PlanStart(plan);
    for (int a = 0; a < 256; ++a) {
        failed.address = a;
        PlanExchange(plan, failed);
    }
    EXPECT_TRUE(PlanAllSettled(plan));
    EXPECT_EQ(0, PlanAskAgainCount(plan));
}
