// The form of a serial device server's address: tcp://HOST:PORT, rfc2217://HOST:PORT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/connection.h"
#include "port/port.h"

namespace {

TEST(TcpAddress, HostsAndPorts) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        const char* service;
    };
    const Case cases[] = {
        {"tcp://192.168.1.50:4001", true, "192.168.1.50", "4001"},
        {"tcp://localhost:1", true, "localhost", "1"},
        {"tcp://device-server.lab:65535", true, "device-server.lab", "65535"},
        {"tcp://[::1]:4001", true, "::1", "4001"},
        {"tcp://[fe80::1%eth0]:23", true, "fe80::1%eth0", "23"},
        {"tcp://host:04001", true, "host", "4001"},
        {"tcp://host", false, "", ""},
        {"tcp://host:", false, "", ""},
        {"tcp://:4001", false, "", ""},
        {"tcp://host:0", false, "", ""},
        {"tcp://host:65536", false, "", ""},
        {"tcp://host:123456", false, "", ""},
        {"tcp://host:40a1", false, "", ""},
        {"tcp://::1:4001", false, "", ""},
        {"tcp://[::1]4001", false, "", ""},
        {"tcp://[::1:4001", false, "", ""},
        {"tcp://[]:4001", false, "", ""},
        {"tcp://host/path:4001", false, "", ""},
        {"tcp://user@host:4001", false, "", ""},
        {"tcp://ho st:4001", false, "", ""},
        {"udp://host:4001", false, "", ""},
        {"TCP://Host:4001", true, "Host", "4001"},
        {"rfc2217://192.168.1.50:4001", true, "192.168.1.50", "4001"},
        {"RFC2217://[::1]:2217", true, "::1", "2217"},
        {"Rfc2217://host", false, "", ""},
        {"rfc2217:/host:4001", false, "", ""},
        {"telnet://host:23", false, "", ""},
        {"/dev/ttyUSB0", false, "", ""},
    };
    for (const Case& c : cases) {
        char host[TCP_HOST_SIZE] = "";
        char service[TCP_SERVICE_SIZE] = "";
        EXPECT_EQ(c.ok, ParseNetworkAddress(c.url, host, sizeof host, service, sizeof service)) << c.url;
        if (!c.ok) continue;
        EXPECT_STREQ(c.host, host) << c.url;
        EXPECT_STREQ(c.service, service) << c.url;
    }
}

TEST(TcpAddress, AHostTooLongForItsBufferIsRefused) {
    const std::string url = "tcp://" + std::string(TCP_HOST_SIZE, 'h') + ":4001";
    char host[TCP_HOST_SIZE];
    char service[TCP_SERVICE_SIZE];
    EXPECT_FALSE(ParseNetworkAddress(url.c_str(), host, sizeof host, service, sizeof service));
}

}  // namespace

// The reply window over a network: the line's window plus the round trip the system measured,
// or, where it does not tell, the time the connection took to be made.
TEST(NetworkWindow, TheLinesWindowPlusTheRoundTrip) {
    struct Case {
        int lineMs;
        long long roundTripUs;
        int connectMs;
        int expected;
    };
    const Case cases[] = {
        {200, 150000, 3, 350},    // a VPN: 150 ms there and back
        {200, 150001, 3, 351},    // rounded up to the next millisecond
        {200, 40, 0, 201},        // the loopback: less than a millisecond
        {200, -1, 150, 350},      // no measure from the system: the connect's time
        {200, -1, 0, 200},
        {800, 20000, 5, 820},
        {60000, 90000000, 0, 120000},  // bounded, whatever the system reports
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, NetworkReplyWindowMs(c.lineMs, c.roundTripUs, c.connectMs))
            << c.lineMs << " " << c.roundTripUs << " " << c.connectMs;
}

namespace {

// What the fake system tells next, one measure after another.
std::vector<SocketRoundTrip> told;
size_t nextTold = 0;
SocketRoundTrip Told(Socket&) { return told[nextTold++]; }

}  // namespace

// The least round trip, for the window of a reply's first byte: the system's own where it keeps
// one; otherwise the least of its smoothed estimates so far and of the handshake's time; none
// where it tells nothing (the window then counts the handshake's time, as before).
TEST(NetworkWindow, TheLeastRoundTripIsTheSystemsOrTheLeastSeen) {
    struct Step {
        SocketRoundTrip told;
        long long smoothedUs;  // as the connection gives them
        long long leastUs;
    };
    struct Case {
        const char* what;
        int connectMs;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the system keeps a least", 1, {{{20000, 50}, 20000, 50}, {{27000, 60}, 27000, 60}}},
        {"no least kept: the least smoothed seen, or the handshake's time",
         1,
         {{{20000, -1}, 20000, 1000}, {{600, -1}, 600, 600}, {{30000, -1}, 30000, 600}}},
        {"a slow handshake does not hide a quicker estimate", 40, {{{30000, -1}, 30000, 30000}, {{12000, -1}, 12000, 12000}}},
        {"nothing told", 3, {{{-1, -1}, -1, -1}}},
    };
    for (const Case& c : cases) {
        told.clear();
        nextTold = 0;
        for (const Step& s : c.steps) told.push_back(s.told);
        SetRoundTripMeasure(Told);
        Connection connection{};
        connection.socket.handle = NO_SOCKET;
        connection.connectMs = c.connectMs;
        connection.leastRoundTripUs = -1;  // as a new connection has it
        for (const Step& s : c.steps) {
            const SocketRoundTrip trip = ConnectionRoundTrip(connection);
            EXPECT_EQ(s.smoothedUs, trip.smoothedUs) << c.what;
            EXPECT_EQ(s.leastUs, trip.leastUs) << c.what;
        }
    }
    SetRoundTripMeasure(nullptr);
}
