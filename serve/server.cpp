// The server: cpp-httplib on threads of its own, bounded in every way a client could push it:
// SERVE_WORKERS connections served at once and SERVE_QUEUED accepted ones waiting (beyond
// that the server stops accepting and the system's backlog holds the rest), a request line and
// each header line at most 8 KiB, SERVE_IO_TIMEOUT_MS for each read and write of a request or
// an answer (so a client that sends half a request, or does not read its answer, is dropped),
// SERVE_IDLE_SECONDS for an idle kept-alive connection.
#include "serve/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Headers and body go out in separate writes: without TCP_NODELAY the body waits for the
// client's delayed acknowledgement (40 ms) on every kept-alive request.
#define CPPHTTPLIB_TCP_NODELAY true
// A request must be read whole within 2 s, however its bytes trickle in: a client that sends a
// byte now and then cannot hold a worker for longer (each read alone has SERVE_IO_TIMEOUT_MS).
#define CPPHTTPLIB_REQUEST_READ_MAX_MSEC 2000
#include <httplib.h>

#include "platform/socket.h"

#include "serve/answers.h"
#include "serve/page.h"
#include "serve/store.h"
#include "platform/thread_priority.h"

namespace {

constexpr int SERVE_WORKERS = 64;
constexpr std::size_t SERVE_QUEUED = 64;
constexpr int SERVE_IO_TIMEOUT_MS = 300;
constexpr int SERVE_IDLE_SECONDS = 2;
constexpr std::size_t SERVE_KEEP_ALIVE_REQUESTS = 1000;

// httplib's own pool, with a bound on the connections waiting for a worker: the accepting
// thread waits for room rather than queueing without end.
class BoundedPool : public httplib::TaskQueue {
public:
    explicit BoundedPool(int workers) {
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return jobs_.size() < SERVE_QUEUED || stopping_; });
        jobs_.push_back(std::move(fn));
        lock.unlock();
        ready_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    void Stopping() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
    }

private:
    void Work() {
        LowerThisThreadPriority();  // the watch comes first
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
                if (jobs_.empty()) return;  // stopping, and every accepted connection handled
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            room_.notify_one();
            fn();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

struct Served {
    ServeSetup setup;
    httplib::Server server;
    std::atomic<BoundedPool*> pool{nullptr};
    int port = 0;
    Store* store = nullptr;  // the records, the keeper, what the answers are built from
    std::atomic<bool> listenEnded{false};   // the accepting loop returned
    std::atomic<bool> listenFailed{false};  // and not because it was stopped: the page went away
    std::thread listener;
};

Served* served = nullptr;  // one server a run

long long NowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An answer written to the client from texts that outlive it, none copied; a HEAD request gets
// its length and nothing is written.
void AnswerWith(httplib::Response& response, const Answer& answer, const char* type) {
    response.set_content_provider(AnswerSize(answer), type,
                                  [answer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      std::size_t start = 0;
                                      for (const SharedText& part : answer.parts) {
                                          const std::size_t end = start + part->size();
                                          if (length > 0 && offset < end) {
                                              const std::size_t count = std::min(end - offset, length);
                                              if (!sink.write(part->data() + (offset - start), count)) return false;
                                              offset += count;
                                              length -= count;
                                          }
                                          start = end;
                                      }
                                      return true;
                                  });
}

void AnswerWith(httplib::Response& response, const SharedText& text, const char* type) {
    AnswerWith(response, Answer{{text}}, type);
}

// The page's own texts, fixed for the program's life.
void AnswerFixed(httplib::Response& response, const char* text, const char* type) {
    const std::size_t size = std::strlen(text);
    response.set_content_provider(size, type, [text, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(text + offset, std::min(length, size - offset));
    });
}

// A HEAD request's answer whose length would be known only once its body was built: its
// headers without a length (the body is never asked for).
void AnswerNoLength(httplib::Response& response, const char* type) {
    response.set_content_provider(type, [](std::size_t, httplib::DataSink& sink) {
        sink.done();
        return true;
    });
}

const char JSON[] = "application/json; charset=utf-8";

void Route(Served& s) {
    httplib::Server& server = s.server;
    server.Get("/", [](const httplib::Request&, httplib::Response& r) {
        AnswerFixed(r, PAGE_HTML, "text/html; charset=utf-8");
    });
    // Browsers ask for it unbidden: nothing, rather than an error in the page's console.
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    server.Get("/page.js", [](const httplib::Request&, httplib::Response& r) {
        AnswerFixed(r, PAGE_SCRIPT, "text/javascript; charset=utf-8");
    });
    server.Get("/page.css", [](const httplib::Request&, httplib::Response& r) {
        AnswerFixed(r, PAGE_STYLE, "text/css; charset=utf-8");
    });
    // What every client gets: the store's one copy (serve/store.h).
    server.Get("/api/latest", [&s](const httplib::Request&, httplib::Response& r) {
        AnswerWith(r, StoreLatest(*s.store), JSON);
    });
    server.Get("/api/readings", [&s](const httplib::Request& q, httplib::Response& r) {
        long long since = 0;
        if (q.has_param("since") && !ParseSince(q.get_param_value("since"), since)) {
            r.status = 400;
            r.set_content("since: a sequence number, 0 or more\n", "text/plain; charset=utf-8");
            return;
        }
        if (q.method == "HEAD") {  // its length is known only once it is built
            AnswerNoLength(r, JSON);
            return;
        }
        Answer answer;
        StoreReadings(*s.store, since, answer);
        AnswerWith(r, answer, JSON);
    });
    server.Get("/api/view", [&s](const httplib::Request& q, httplib::Response& r) {
        Answer answer;
        if (StoreView(*s.store, NowUtcMs(), answer, q.method != "HEAD"))
            AnswerWith(r, answer, JSON);
        else
            AnswerNoLength(r, JSON);  // HEAD before the chart was ever built
    });
    server.Get("/metrics", [&s](const httplib::Request&, httplib::Response& r) {
        AnswerWith(r, StoreMetrics(*s.store), "text/plain; version=0.0.4; charset=utf-8");
    });
    // Read-only: GET and HEAD, nothing else.
    server.set_pre_routing_handler([](const httplib::Request& q, httplib::Response& r) {
        if (q.method == "GET" || q.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
        r.status = 405;
        r.set_header("Allow", "GET, HEAD");
        r.set_content("Method not allowed\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& r) {
        if (!r.body.empty()) return;
        r.set_content(r.status == 404 ? "Not found\n" : "Bad request\n", "text/plain; charset=utf-8");
    });
    server.set_default_headers({
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
    });
}

void TakeRecord(void* self, const Record& record) { StoreTake(*static_cast<Served*>(self)->store, record); }

void CycleEnd(void* self) {
    Served& s = *static_cast<Served*>(self);
    long long linesLost[3];
    for (int i = 0; i < 3; ++i) {
        const FileLog* log = s.setup.logs[i];
        linesLost[i] = log != nullptr && log->file.open ? log->file.linesLost : -1;
    }
    StoreCycleEnd(*s.store, linesLost);
}

bool NeverEnds(void*) { return false; }

bool IsIpv4(const char* text, std::size_t length) {
    int parts = 0, digits = 0, value = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = value = 0;
        } else if (text[i] >= '0' && text[i] <= '9' && digits < 3) {
            value = value * 10 + (text[i] - '0');
            if (++digits > 1 && value < 10) return false;  // no leading zeros
            if (value > 255) return false;
        } else {
            return false;
        }
    }
    return parts == 4;
}

bool IsIpv6(const char* text, std::size_t length) {
    if (length < 2) return false;
    int colons = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ':') ++colons;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.'))
            return false;
    }
    return colons >= 2 && colons <= 7;
}

}  // namespace

bool ParseServeAddress(const char* text, ServeAddress& address) {
    address = ServeAddress{};
    std::snprintf(address.host, sizeof address.host, "127.0.0.1");
    const char* port = text;
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        if (close == nullptr || close[1] != ':' || !IsIpv6(text + 1, static_cast<std::size_t>(close - text - 1)))
            return false;
        std::snprintf(address.host, sizeof address.host, "%.*s", static_cast<int>(close - text - 1), text + 1);
        port = close + 2;
    } else if (const char* colon = std::strchr(text, ':')) {
        const std::size_t length = static_cast<std::size_t>(colon - text);
        const bool localhost = length == 9 && std::strncmp(text, "localhost", 9) == 0;
        if (!localhost && !IsIpv4(text, length)) return false;
        std::snprintf(address.host, sizeof address.host, "%.*s", static_cast<int>(length), text);
        port = colon + 1;
    }
    if (port[0] == '\0' || std::strlen(port) > 5) return false;
    int value = 0;
    for (const char* c = port; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
    }
    if (value > 65535) return false;
    address.port = value;
    return true;
}

bool ServeStart(const ServeSetup& setup) {
    Served* s = new Served;
    s->setup = setup;
    Route(*s);
    s->server.new_task_queue = [s] {
        BoundedPool* pool = new BoundedPool(SERVE_WORKERS);
        s->pool = pool;
        return pool;
    };
    s->server.set_read_timeout(std::chrono::milliseconds(SERVE_IO_TIMEOUT_MS));
    s->server.set_write_timeout(std::chrono::milliseconds(SERVE_IO_TIMEOUT_MS));
    s->server.set_keep_alive_timeout(SERVE_IDLE_SECONDS);
    s->server.set_keep_alive_max_count(SERVE_KEEP_ALIVE_REQUESTS);
    s->server.set_payload_max_length(8192);
    // The library's own options let a second listener share the port (SO_REUSEPORT): another
    // watch started on it must be told the port is taken, not serve half the answers.
    s->server.set_socket_options([](::socket_t sock) { SocketListenOptions(static_cast<std::intptr_t>(sock)); });
    const int port = setup.address.port == 0 ? s->server.bind_to_any_port(setup.address.host)
                                             : (s->server.bind_to_port(setup.address.host, setup.address.port)
                                                    ? setup.address.port
                                                    : -1);
    if (port <= 0) {
        delete s;
        return false;
    }
    s->store = StoreStart(setup.port, setup.rows, setup.count, setup.intervalMs);
    s->port = port;
    served = s;
    s->listener = std::thread([s] {
        LowerThisThreadPriority();
        if (!s->server.listen_after_bind()) s->listenFailed = true;
        s->listenEnded = true;
    });
    return true;
}

int ServePort() { return served != nullptr ? served->port : 0; }

void ServeUrl(const ServeAddress& address, char* text, int size) {
    const bool ipv6 = std::strchr(address.host, ':') != nullptr;
    std::snprintf(text, static_cast<size_t>(size), ipv6 ? "http://[%s]:%d/" : "http://%s:%d/", address.host, ServePort());
}

Sink ServeSink() { return Sink{served, TakeRecord, CycleEnd, NeverEnds}; }

bool ServeStop() {
    if (served == nullptr) return true;
    Served& s = *served;
    // The listening socket closes at once; the workers end as their connections do, each within
    // the read or write time-out.
    // listen_after_bind may not have begun yet (a watch that ended at once, a thread of low
    // priority on a busy machine): stop() acts only on a running server, so wait until it runs
    // or has ended, however long that takes.
    while (!s.server.is_running() && !s.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (BoundedPool* pool = s.pool.load()) pool->Stopping();
    s.server.stop();
    s.listener.join();
    const bool servedToTheEnd = !s.listenFailed;
    StoreStop(s.store);  // every request has ended: the workers are joined
    delete served;
    served = nullptr;
    return servedToTheEnd;
}
