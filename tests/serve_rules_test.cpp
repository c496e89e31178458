// The page server's rules without sockets: the Host a request may give, the addresses the start
// line gives, and the request handling itself on a connection's bytes (requests sent together
// answered in order, no body, no Range, HEAD without a body).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "serve/addresses.h"
#include "serve/request_bytes.h"

namespace {

// Builds a server's own names: the parsed bound address and port, the host name, the extra names,
// then the interface addresses. An empty extra or interfaces vector passes a count of 0.
OwnNames NamesOf(const char* bound, int port, const char* hostName, std::vector<const char*> extra = {},
                 std::vector<InterfaceAddress> interfaces = {}) {
    ServeAddress address{};
    EXPECT_TRUE(ParseServeAddress(bound, address)) << bound;
    OwnNames own;
    MakeOwnNames(own, address, port, hostName, extra.data(), static_cast<int>(extra.size()));
    AddInterfaceNames(own, interfaces.data(), static_cast<int>(interfaces.size()));
    return own;
}

const std::vector<InterfaceAddress> kInterfaces = {
    {false, "127.0.0.1"}, {false, "192.0.2.7"}, {true, "::1"},          {true, "2001:db8::5"},
    {true, "fe80::1"},    {false, "198.51.100.3"}, {false, "192.0.2.7"},
};

}  // namespace

TEST(ServeHost, OwnNamesWithOrWithoutThePortAndNothingElse) {
    const OwnNames own = NamesOf("127.0.0.1:8080", 8080, "LabPC", {"lab.example.org."}, kInterfaces);
    struct {
        const char* host;
        HostCheck check;
    } const cases[] = {
        {"127.0.0.1", HostCheck::Own}, {"127.0.0.1:8080", HostCheck::Own}, {"localhost", HostCheck::Own},
        {"localhost:8080", HostCheck::Own}, {"LocalHost:8080", HostCheck::Own}, {"localhost.", HostCheck::Own},
        {"127.9.9.9:8080", HostCheck::Own}, {"[::1]", HostCheck::Own}, {"[::1]:8080", HostCheck::Own},
        {"labpc", HostCheck::Own}, {"LABPC:8080", HostCheck::Own}, {"lab.example.org", HostCheck::Own},
        {"Lab.Example.Org.:8080", HostCheck::Own},
        // Another port, another name, a name that merely begins like one of ours.
        {"127.0.0.1:8081", HostCheck::Foreign}, {"localhost:80", HostCheck::Foreign},
        {"evil.example", HostCheck::Foreign}, {"evil.example:8080", HostCheck::Foreign},
        {"localhost.evil.example", HostCheck::Foreign}, {"127.0.0.1.evil.example:8080", HostCheck::Foreign},
        {"labpc.evil.example", HostCheck::Foreign}, {"example.org", HostCheck::Foreign},
        // Bound to the loopback: the interfaces' addresses are not this server's.
        {"192.0.2.7:8080", HostCheck::Foreign}, {"[2001:db8::5]:8080", HostCheck::Foreign},
        {"0.0.0.0:8080", HostCheck::Foreign}, {"128.0.0.1", HostCheck::Foreign},
        // No host[:port] at all.
        {"", HostCheck::Malformed}, {"lab pc", HostCheck::Malformed}, {"[::1", HostCheck::Malformed},
        {"[::1]8080", HostCheck::Malformed}, {"::1", HostCheck::Malformed}, {"localhost:", HostCheck::Malformed},
        {"localhost:80a", HostCheck::Malformed}, {"localhost:123456", HostCheck::Malformed},
        {"1.2.3.4:80:80", HostCheck::Malformed}, {"user@localhost", HostCheck::Malformed},
        {"[evil.example]", HostCheck::Malformed},
    };
    for (const auto& c : cases) EXPECT_EQ(c.check, CheckHost(own, c.host)) << c.host;
}

TEST(ServeHost, BoundToAnyAddressTheInterfacesCount) {
    const OwnNames any4 = NamesOf("0.0.0.0:80", 80, "", {}, kInterfaces);
    const OwnNames any6 = NamesOf("[::]:80", 80, "", {}, kInterfaces);
    const OwnNames one = NamesOf("192.0.2.7:80", 80, "", {}, kInterfaces);
    struct {
        const char* host;
        HostCheck any4, any6, one;
    } const cases[] = {
        {"192.0.2.7", HostCheck::Own, HostCheck::Own, HostCheck::Own},
        {"192.0.2.7:80", HostCheck::Own, HostCheck::Own, HostCheck::Own},
        {"198.51.100.3", HostCheck::Own, HostCheck::Own, HostCheck::Foreign},
        {"[2001:db8::5]:80", HostCheck::Own, HostCheck::Own, HostCheck::Foreign},
        {"[2001:DB8::5]", HostCheck::Own, HostCheck::Own, HostCheck::Foreign},
        {"0.0.0.0", HostCheck::Own, HostCheck::Foreign, HostCheck::Foreign},
        {"[::]", HostCheck::Foreign, HostCheck::Own, HostCheck::Foreign},
        {"203.0.113.1", HostCheck::Foreign, HostCheck::Foreign, HostCheck::Foreign},
        {"127.0.0.1:80", HostCheck::Own, HostCheck::Own, HostCheck::Own},
        {"192.0.2.7:81", HostCheck::Foreign, HostCheck::Foreign, HostCheck::Foreign},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.any4, CheckHost(any4, c.host)) << "0.0.0.0: " << c.host;
        EXPECT_EQ(c.any6, CheckHost(any6, c.host)) << ":: " << c.host;
        EXPECT_EQ(c.one, CheckHost(one, c.host)) << "192.0.2.7: " << c.host;
    }
}

TEST(ServeStartLine, TheAddressesAnotherComputerCanOpen) {
    const std::vector<InterfaceAddress> loopbackOnly = {{false, "127.0.0.1"}, {true, "::1"}};
    struct {
        const char* bound;
        const std::vector<InterfaceAddress>* interfaces;
        const char* urls;
    } const cases[] = {
        {"8080", &kInterfaces, "http://127.0.0.1:8080/"},
        {"[::1]:8080", &kInterfaces, "http://[::1]:8080/"},
        {"localhost:8080", &kInterfaces, "http://localhost:8080/"},
        {"192.0.2.7:8080", &kInterfaces, "http://192.0.2.7:8080/"},
        {"0.0.0.0:8080", &kInterfaces, "http://192.0.2.7:8080/ http://198.51.100.3:8080/"},
        {"[::]:8080", &kInterfaces, "http://192.0.2.7:8080/ http://[2001:db8::5]:8080/ http://198.51.100.3:8080/"},
        {"0.0.0.0:8080", &loopbackOnly, "http://127.0.0.1:8080/"},
        {"[::]:8080", &loopbackOnly, "http://[::1]:8080/"},
    };
    for (const auto& c : cases) {
        ServeAddress address{};
        ASSERT_TRUE(ParseServeAddress(c.bound, address)) << c.bound;
        EXPECT_EQ(c.urls, ServeUrlsText(address, 8080, c.interfaces->data(), static_cast<int>(c.interfaces->size())))
            << c.bound;
    }
}

namespace {

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// The answers written on one connection, each read to its Content-Length; heads[i]: the i-th
// answered a HEAD (no body follows its headers). What is left over ends up in `rest`.
std::vector<Answer> Split(const std::string& text, const std::vector<bool>& heads, std::string* rest = nullptr) {
    // Reads answers one after another. Each must start with "HTTP/1.1 " and have a whole head. The
    // status is taken from right after those 9 characters, and the body length from the
    // 18-character "\r\nContent-Length: " header, or 0 without it. A HEAD answer gets no body even
    // though it states one. Parsing stops at the first bytes that are not an answer, and those
    // bytes are left in rest.
    std::vector<Answer> answers;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n\r\n", at);
        if (text.compare(at, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) break;
        Answer a;
        a.status = std::atoi(text.c_str() + at + 9);
        a.head = text.substr(at, end + 4 - at);
        const std::size_t length = a.head.find("\r\nContent-Length: ");
        const std::size_t size = length == std::string::npos ? 0 : std::strtoul(a.head.c_str() + length + 18, nullptr, 10);
        // Answers beyond the heads vector are taken as not answering a HEAD.
        const bool head = answers.size() < heads.size() && heads[answers.size()];
        a.body = head ? std::string() : text.substr(end + 4, size);
        // substr stops at the text's end, so a short body ends the walk on the next turn.
        at = end + 4 + a.body.size();
        answers.push_back(a);
    }
    if (rest != nullptr) *rest = text.substr(at);
    return answers;
}

// Runs the request handling over the bytes in one call, with the extra names given, and returns
// everything it wrote.
std::string Served(const std::string& bytes, std::vector<const char*> names = {}) {
    std::string answers;
    ServeRequestBytes(bytes.data(), bytes.size(), answers, names.data(), static_cast<int>(names.size()));
    return answers;
}

std::string Get(const std::string& target, const std::string& headers = "Host: 127.0.0.1:8080\r\n",
                const char* method = "GET") {
    return std::string(method) + " " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

}  // namespace

// Requests sent together are answered in order, each whole; one that refuses ends the
// connection, and nothing after it is read as a request.
TEST(ServeRequests, SentTogetherAnsweredInOrder) {
    // Three requests in one buffer give three answers in order. An empty rest means nothing else
    // was written.
    std::string rest;
    const std::vector<Answer> three =
        Split(Served(Get("/api/latest") + Get("/metrics") + Get("/page.css")), {}, &rest);
    ASSERT_EQ(3u, three.size()) << rest;
    EXPECT_EQ(200, three[0].status);
    EXPECT_EQ(0u, three[0].head.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(std::string::npos, three[0].head.find("Content-Type: application/json"));
    EXPECT_NE(std::string::npos, three[1].head.find("Content-Type: text/plain; version=0.0.4"));
    EXPECT_NE(std::string::npos, three[2].head.find("Content-Type: text/css"));
    EXPECT_EQ("", rest);

    // The 404 ends the connection, so the /metrics request after it gets no answer.
    const std::vector<Answer> refused = Split(Served(Get("/nothing") + Get("/metrics")), {});
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ(404, refused[0].status);
    EXPECT_NE(std::string::npos, refused[0].head.find("\r\nConnection: close\r\n"));

    // A head not yet whole is not answered: the connection waits for the rest of it.
    EXPECT_EQ(1u, Split(Served(Get("/metrics") + "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"), {}).size());
    // A head larger than the connection's buffer is refused.
    const std::string huge = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " + std::string(20000, 'a') + "\r\n\r\n";
    // A head of over 20000 bytes must be answered with 431 from the very first byte written.
    EXPECT_EQ(0u, Served(huge).find("HTTP/1.1 431 "));
}

// A GET or HEAD with a body is refused and the connection ends: the body is never taken for a
// request, however it is framed; other methods are refused as before.
TEST(ServeRequests, ABodyIsRefusedNeverRead) {
    // Each body holds a whole request. Any Content-Length above 0, chunked encoding, conflicting
    // Content-Length headers, or a HEAD with a body gets 400. POST gets 405. Content-Length 0
    // means no body, so both requests are answered.
    const std::string inside = Get("/metrics");
    struct {
        std::string request;
        int status;
    } const cases[] = {
        {Get("/api/latest", "Host: 127.0.0.1\r\nContent-Length: 100000\r\n") + inside + std::string(100000, 'x'), 400},
        {Get("/api/latest", "Host: 127.0.0.1\r\nContent-Length: " + std::to_string(inside.size()) + "\r\n") + inside, 400},
        {Get("/api/latest", "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n" + inside, 400},
        {Get("/api/latest", "Host: 127.0.0.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n") + "hello" + inside, 400},
        {Get("/", "Host: 127.0.0.1\r\nContent-Length: 20\r\n", "HEAD") + inside, 400},
        {Get("/api/latest", "Host: 127.0.0.1\r\nContent-Length: " + std::to_string(inside.size()) + "\r\n", "POST") +
             inside, 405},
        {Get("/api/latest", "Host: 127.0.0.1\r\nContent-Length: 0\r\n") + inside, 200},  // no body: both answered
    };
    for (const auto& c : cases) {
        const std::vector<Answer> answers = Split(Served(c.request), {});
        ASSERT_FALSE(answers.empty()) << c.request.substr(0, 80);
        EXPECT_EQ(c.status, answers[0].status) << c.request.substr(0, 80);
        if (c.status == 200) {
            EXPECT_EQ(2u, answers.size());
            continue;
        }
        // A second answer would mean the body was read as a request.
        EXPECT_EQ(1u, answers.size()) << "a body read as a request: " << c.request.substr(0, 80);
        EXPECT_NE(std::string::npos, answers[0].head.find("\r\nConnection: close\r\n"));
    }
}

// Range is not served: the whole answer every time, however many ranges are asked; HEAD gets
// the headers of GET's answer and no body.
TEST(ServeRequests, NoRangeAndHeadWithoutABody) {
    // The whole /page.js answer is the reference, and it must exceed 1000 bytes for the ranges to
    // ask for less than all of it.
    const std::vector<Answer> whole = Split(Served(Get("/page.js")), {});
    ASSERT_EQ(1u, whole.size());
    ASSERT_EQ(200, whole[0].status);
    ASSERT_GT(whole[0].body.size(), 1000u);
    // "bytes=0-0" followed by 2000 repetitions of ",0-" is 9 + 6000 = 6009 characters.
    std::string many = "bytes=0-0";  // 2000 ranges, within a header line's 8 KiB
    for (int i = 0; i < 2000; ++i) many += ",0-";
    // Every form, including the 2000 ranges, must get 200, the same body as without Range, and
    // Accept-Ranges: none.
    for (const std::string& range : {std::string("bytes=0-9"), std::string("bytes=-5"), std::string("bytes=0-0,5-9"), many}) {
        const std::vector<Answer> answers = Split(Served(Get("/page.js", "Host: 127.0.0.1\r\nRange: " + range + "\r\n")), {});
        ASSERT_EQ(1u, answers.size()) << range.substr(0, 20);
        EXPECT_EQ(200, answers[0].status) << range.substr(0, 20);
        EXPECT_TRUE(whole[0].body == answers[0].body) << range.substr(0, 20) << ": not the whole answer";
        EXPECT_NE(std::string::npos, answers[0].head.find("\r\nAccept-Ranges: none\r\n"));
    }
    // A malformed Range may be refused, never answered in parts.
    const std::vector<Answer> malformed =
        Split(Served(Get("/page.js", "Host: 127.0.0.1\r\nRange: bytes=" + std::string(4000, '-') + ",0-\r\n")), {});
    ASSERT_EQ(1u, malformed.size());
    // The malformed Range, 4000 dashes, may be refused with 416 or answered whole with 200.
    EXPECT_TRUE(malformed[0].status == 416 || malformed[0].status == 200) << malformed[0].status;

    std::string rest;
    // HEAD then GET. HEAD's Content-Length must equal GET's body. The second answer's head must
    // follow HEAD's headers at once; body bytes between them would break that.
    const std::vector<Answer> heads = Split(Served(Get("/page.js", "Host: 127.0.0.1\r\n", "HEAD") + Get("/metrics")),
                                            {true, false}, &rest);
    ASSERT_EQ(2u, heads.size()) << rest;
    EXPECT_EQ(200, heads[0].status);
    EXPECT_NE(std::string::npos, heads[0].head.find("\r\nContent-Length: " + std::to_string(whole[0].body.size()) + "\r\n"));
    EXPECT_EQ(0u, heads[1].head.find("HTTP/1.1 200 OK\r\n")) << "a body after HEAD's headers";
    EXPECT_EQ("", rest);
}

// Only the server's own names get the readings; any other Host, 421 and nothing of them.
TEST(ServeRequests, AHostNotOursGetsNoData) {
    // Each Host is tried on four targets. A refused answer must contain neither "trivelon" nor
    // '{', so no metrics and no JSON leak, and it must close the connection. An extra name matches
    // case-insensitively, but its first label alone ("lab-pc") does not.
    struct {
        std::string headers;
        std::vector<const char*> names;
        int status;
    } const cases[] = {
        {"Host: 127.0.0.1\r\n", {}, 200},
        {"Host: 127.0.0.1:8080\r\n", {}, 200},
        {"Host: localhost\r\n", {}, 200},
        {"Host: LOCALHOST:8080\r\n", {}, 200},
        {"Host: [::1]:8080\r\n", {}, 200},
        {"Host: evil.example:8080\r\n", {}, 421},
        {"Host: 127.0.0.1:9999\r\n", {}, 421},
        {"Host: lab-pc.example.org:8080\r\n", {}, 421},
        {"Host: Lab-PC.Example.Org:8080\r\n", {"lab-pc.example.org"}, 200},
        {"Host: lab-pc:8080\r\n", {"lab-pc.example.org"}, 421},
        {"", {}, 400},                                            // HTTP/1.1 names its host
        {"Host: 127.0.0.1\r\nHost: evil.example\r\n", {}, 400},  // one Host only
        {"Host: evil example\r\n", {}, 400},
    };
    for (const auto& c : cases) {
        for (const char* target : {"/api/view", "/api/readings?since=0", "/metrics", "/"}) {
            const std::vector<Answer> answers = Split(Served(Get(target, c.headers), c.names), {});
            ASSERT_EQ(1u, answers.size()) << c.headers << target;
            EXPECT_EQ(c.status, answers[0].status) << c.headers << target;
            if (c.status == 200) continue;
            EXPECT_EQ(std::string::npos, answers[0].body.find("trivelon")) << c.headers << target;
            EXPECT_EQ(std::string::npos, answers[0].body.find('{')) << c.headers << target;
            EXPECT_NE(std::string::npos, answers[0].head.find("\r\nConnection: close\r\n"));
        }
    }
    // HTTP/1.0 may leave it out (browsers never do).
    const std::vector<Answer> old = Split(Served("GET /metrics HTTP/1.0\r\n\r\n"), {});
    // An HTTP/1.0 request without Host is answered with 200.
    ASSERT_EQ(1u, old.size());
    EXPECT_EQ(200, old[0].status);
}
