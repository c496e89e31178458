#include "serve/page_server.h"

#include <algorithm>
#include <cstring>

#include "serve/connections.h"
#include "timing/deadline.h"

namespace {

constexpr long long SERVE_NAMES_REFRESH_MS = 5000;
const char TEXT[] = "text/plain; charset=utf-8";

// What the answer now being written says of its connection: each worker writes one at a time.
thread_local bool answerSaysClose = false;

// A body of any length, or one framed by chunks: a GET or HEAD carries none.
bool HasBody(const httplib::Request& q) {
    if (q.has_header("Transfer-Encoding")) return true;
    const std::size_t lengths = q.get_header_value_count("Content-Length");
    for (std::size_t i = 0; i < lengths; ++i)
        if (q.get_header_value("Content-Length", "", i) != "0") return true;
    return false;
}

// A connection's bytes held in memory: every byte already there, as in a connection's buffer.
class MemoryStream final : public httplib::Stream {
public:
    MemoryStream(const char* bytes, std::size_t size, std::string& written, std::size_t writtenMax)
        : bytes_(bytes), size_(size), written_(written), writtenMax_(writtenMax) {}
    bool is_readable() const override { return at_ < size_; }
    bool wait_readable() const override { return is_readable(); }
    bool wait_writable() const override { return true; }
    ssize_t read(char* bytes, std::size_t size) override {
        const std::size_t n = std::min(size, size_ - at_);
        if (n == 0) return -1;  // a real connection would wait for more, within the request's bound
        std::memcpy(bytes, bytes_ + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* bytes, std::size_t size) override {
        written_.append(bytes, std::min(size, writtenMax_ - std::min(writtenMax_, written_.size())));
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8080;
    }
    socket_t socket() const override { return INVALID_SOCKET; }
    time_t duration() const override { return 0; }
    const char* buffered_data(std::size_t& size) const override {
        size = size_ - at_;
        return size > 0 ? bytes_ + at_ : nullptr;
    }
    void consume_buffered(std::size_t size) override { at_ += std::min(size, size_ - at_); }
    std::size_t Taken() const { return at_; }

private:
    const char* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::string& written_;
    std::size_t writtenMax_;
};

}  // namespace

void ServeFromMemory(PageServer& server, const char* bytes, std::size_t size, std::string& answers,
                     std::size_t answersMax) {
    static const char emptyLine[] = "\r\n\r\n";
    std::size_t at = 0;
    for (int requests = 0; at < size && requests < SERVE_KEEP_ALIVE_REQUESTS; ++requests) {
        const std::size_t seen = std::min(size - at, static_cast<std::size_t>(SERVE_HEAD_SIZE));
        const char* end = std::search(bytes + at, bytes + at + seen, emptyLine, emptyLine + 4);
        if (end == bytes + at + seen) {
            if (seen == static_cast<std::size_t>(SERVE_HEAD_SIZE)) answers += "HTTP/1.1 431 Request Header Fields Too Large\r\n";
            return;  // a head not yet whole: the connection waits for the rest
        }
        MemoryStream stream(bytes + at, size - at, answers, answersMax);
        bool closeAfter = false;
        const bool answered = server.Serve(stream, "127.0.0.1", false, closeAfter);
        at += stream.Taken();
        if (!answered || closeAfter) return;
    }
}

PageServer::PageServer() {
    // Every refusal (a status of 400 or more) says "Connection: close" and the connection ends
    // after it: a body refused is never read, so none of its bytes is taken for a request.
    set_pre_routing_handler([this](const httplib::Request& q, httplib::Response& r) { return Policy(q, r); });
    set_post_routing_handler([](const httplib::Request&, httplib::Response& r) {
        // Range is not served (the whole answer every time): say so, not the library's "bytes".
        r.headers.erase("Accept-Ranges");
        r.set_header("Accept-Ranges", "none");
        answerSaysClose = r.get_header_value("Connection") == "close";
    });
    // Told in each kept-alive answer's Keep-Alive header; the connections keep them.
    set_keep_alive_timeout(SERVE_IDLE_MS / 1000);
    set_keep_alive_max_count(SERVE_KEEP_ALIVE_REQUESTS);
    set_payload_max_length(8192);
}

void PageServer::SetOwnNames(const OwnNames& names) {
    std::lock_guard<std::mutex> lock(namesLock_);
    names_ = names;
}

bool PageServer::Serve(httplib::Stream& stream, const std::string& peer, bool lastRequest, bool& closeAfter) {
    answerSaysClose = false;
    bool closed = false;
    const bool answered = process_request(stream, peer, 0, std::string(), 0, lastRequest, closed, [](httplib::Request& q) {
        q.ranges.clear();  // Range ignored: 200 and the whole answer, never parts of it
    });
    closeAfter = closed || answerSaysClose || lastRequest;
    return answered;
}

void PageServer::SetServing(std::intptr_t listeningSocket) { svr_sock_ = static_cast<socket_t>(listeningSocket); }

void PageServer::StopServing() { svr_sock_ = INVALID_SOCKET; }

httplib::Server::HandlerResponse PageServer::Policy(const httplib::Request& q, httplib::Response& r) {
    // Read-only: GET and HEAD, nothing else.
    if (q.method != "GET" && q.method != "HEAD") {
        r.status = 405;
        r.set_header("Allow", "GET, HEAD");
        r.set_content("Method not allowed\n", TEXT);
        return HandlerResponse::Handled;
    }
    if (HasBody(q)) {
        r.status = 400;
        r.set_content("A GET or HEAD request has no body\n", TEXT);
        return HandlerResponse::Handled;
    }
    return HostIsOwn(q, r) ? HandlerResponse::Unhandled : HandlerResponse::Handled;
}

bool PageServer::HostIsOwn(const httplib::Request& q, httplib::Response& r) {
    const std::size_t hosts = q.get_header_value_count("Host");
    // HTTP/1.0 may leave Host out (a browser never does); HTTP/1.1 must give exactly one.
    if (hosts == 0 && q.version == "HTTP/1.0") return true;
    HostCheck check = HostCheck::Malformed;
    if (hosts == 1) {
        const std::string host = q.get_header_value("Host");
        std::lock_guard<std::mutex> lock(namesLock_);
        check = CheckHost(names_, host);
        const long long now = SteadyMicros() / 1000;
        if (check == HostCheck::Foreign && names_.anyAddress && IsNumericHost(host) &&
            now - refreshedMs_ >= SERVE_NAMES_REFRESH_MS) {
            refreshedMs_ = now;
            InterfaceAddress list[INTERFACE_ADDRESSES_MAX];
            const int count = ListInterfaceAddresses(list, INTERFACE_ADDRESSES_MAX);
            if (count > 0) AddInterfaceNames(names_, list, count);
            check = CheckHost(names_, host);
        }
    }
    if (check == HostCheck::Own) return true;
    if (check == HostCheck::Foreign) {
        // Another site's name pointed at this computer: nothing of the readings.
        r.status = 421;
        r.set_content("Misdirected request: this server answers to its own names only\n", TEXT);
    } else {
        r.status = 400;
        r.set_content("Bad request: Host\n", TEXT);
    }
    return false;
}
