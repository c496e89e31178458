// The windows of an exchange over TCP with a scripted device server on the loopback, where the
// system's round trip is put in place by the test (no loopback has one worth the name).
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "link/instrument_link.h"
#include "port/connection.h"
#include "tests/schedule.h"
#include "tests/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

const Bytes kNameReply = WithChecksum({0x00, 0x01, 0x07, 0x00, 0x10, 0x00, 0x00, 'p', 'H', '1'});

std::string Url(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

int ExchangeName(InstrumentLink& link, const std::string& url) {
    std::snprintf(link.portName, sizeof link.portName, "%s", url.c_str());
    return link.Exchange(1, OP_READ, 0, 0, 0);
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

SocketRoundTrip SmoothedThreeHundredLeastNone(Socket&) { return {300000, 0}; }

}  // namespace

// A peer that holds back its acknowledgements until a reply can carry them inflates the
// smoothed round trip (300 ms here), not the least (none: the loopback). The window of a reply's
// first byte counts the least: a reply the server sends 150 ms after the request is too late for
// a 21 ms head window, and is not lost: a look at the line then sees it, whole. The whole window
// still counts the smoothed round trip, which no delayed acknowledgement can make too short.

TEST(TcpWindow, TheFirstBytesWindowCountsTheLeastRoundTripAndALateReplyIsSeen) {
    SetRoundTripMeasure(SmoothedThreeHundredLeastNone);
    std::atomic<long long> repliedAfterMs{-1};
    int result = -1, arrived = -1, wholeWindowMs = -1, seen = -1;
    Bytes seenFirst;
    const bool kept = KeptSchedule("a reply 150 ms after the request", [&] {
        repliedAfterMs = -1;
        {
            TestServer server;
            server.Serve([&repliedAfterMs](int listener) {
                const int client = AcceptClient(listener);
                if (ReadRequest(client)) {
                    const auto received = Clock::now();
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    Send(client, kNameReply);
                    repliedAfterMs = MsSince(received);
                    ReadRequest(client);  // until the client goes: a close would end its look first
                }
                close(client);
            });
            InstrumentLink link;
            link.headWindowMs = 21;
            link.seeLateBytes = true;
            result = ExchangeName(link, Url(server.Port()));
            arrived = link.rxArrived;
            wholeWindowMs = link.wholeWindowMs;
            seen = link.Listen(1000);
            seenFirst.assign(link.staleFirst, link.staleFirst + LINK_STALE_KEPT);
            link.headWindowMs = 0;
            link.seeLateBytes = false;
            link.portName[0] = '\0';
            ExchangeName(link, Url(1));  // drops the kept connection
        }  // the server's thread has ended
        return repliedAfterMs >= 150 && repliedAfterMs < 250;
    });
    SetRoundTripMeasure(nullptr);
    if (!kept) return;
    EXPECT_EQ(RESULT_NO_REPLY, result) << "a head window of 21 + 300 ms would have read the reply";
    EXPECT_EQ(0, arrived);
    EXPECT_EQ(500, wholeWindowMs) << "the whole window: the line's 200 ms and the smoothed round trip";
    EXPECT_EQ(static_cast<int>(kNameReply.size()), seen) << "the late reply is seen by the next look";
    EXPECT_EQ(Bytes(kNameReply.begin(), kNameReply.begin() + LINK_STALE_KEPT), seenFirst);
}
