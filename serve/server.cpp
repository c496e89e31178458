// The server: the library's request handling and routes (PageServer) on connections of the
// program's own (connections.cpp), which bound every client; the keeper moving the watch's
// records into the history; all on threads below the watch.
#include "serve/server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/interfaces.h"
#include "platform/thread_priority.h"
#include "serve/addresses.h"
#include "serve/answers.h"
#include "serve/connections.h"
#include "serve/handover.h"
#include "serve/history.h"
#include "serve/page.h"
#include "serve/page_server.h"
#include "serve/request_bytes.h"
#include "timing/deadline.h"

namespace {

constexpr int KEEPER_WAKE_MS = 50;  // the hand-over's 512 entries last 0.25 s at the fastest watch

struct Served {
    ServeSetup setup;
    PageServer server;
    Connections* connections = nullptr;
    int port = 0;
    bool lowered = true;  // every thread's priority lowered
    Handover handover;
    std::atomic<long long> linesLost[3];
    std::mutex lock;  // the history, and reading the hand-over
    History history;
    std::condition_variable wake;  // the keeper: stop
    std::atomic<bool> stopping{false};
    bool keeperEnded = false;  // under the lock
    std::thread keeper;
};

Served* served = nullptr;  // one server a run

long long NowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Brings the history up to date; under the lock.
void Drain(Served& s) {
    HandoverDrain(s.handover, s.history);
    for (int i = 0; i < 3; ++i) s.history.linesLost[i] = s.linesLost[i].load(std::memory_order_relaxed);
}

void Answer(httplib::Response& response, std::string&& body, const char* type) {
    response.set_content(std::move(body), type);
}

const char JSON[] = "application/json; charset=utf-8";

void Route(Served& s) {
    httplib::Server& server = s.server;
    server.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content(PAGE_HTML, "text/html; charset=utf-8"); });
    // Browsers ask for it unbidden: nothing, rather than an error in the page's console.
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    server.Get("/page.js", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(PAGE_SCRIPT, "text/javascript; charset=utf-8");
    });
    server.Get("/page.css", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(PAGE_STYLE, "text/css; charset=utf-8");
    });
    server.Get("/api/latest", [&s](const httplib::Request&, httplib::Response& r) {
        std::string body;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            Drain(s);
            AppendLatest(body, s.history);
        }
        Answer(r, std::move(body), JSON);
    });
    server.Get("/api/readings", [&s](const httplib::Request& q, httplib::Response& r) {
        long long since = 0;
        if (q.has_param("since") && !ParseSince(q.get_param_value("since"), since)) {
            r.status = 400;
            r.set_content("since: a sequence number, 0 or more\n", "text/plain; charset=utf-8");
            return;
        }
        std::string body;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            Drain(s);
            AppendReadings(body, s.history, since);
        }
        Answer(r, std::move(body), JSON);
    });
    server.Get("/api/view", [&s](const httplib::Request&, httplib::Response& r) {
        std::string body;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            Drain(s);
            AppendView(body, s.history, NowUtcMs());
        }
        Answer(r, std::move(body), JSON);
    });
    server.Get("/metrics", [&s](const httplib::Request&, httplib::Response& r) {
        std::string body;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            Drain(s);
            AppendMetrics(body, s.history);
        }
        Answer(r, std::move(body), "text/plain; version=0.0.4; charset=utf-8");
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

// The keeper moves the records into the history every KEEPER_WAKE_MS even when no one asks,
// so the hand-over never fills; an answer takes in what is new before it is made.
void Keep(Served& s) {
    std::unique_lock<std::mutex> lock(s.lock);
    while (!s.stopping.load()) {
        Drain(s);
        s.wake.wait_for(lock, std::chrono::milliseconds(KEEPER_WAKE_MS));
    }
}

void TakeRecord(void* self, const Record& record) {
    Served& s = *static_cast<Served*>(self);
    Entry* entry = HandoverSlot(s.handover);
    if (entry == nullptr) return;
    EntryFromRecord(*entry, record);
    HandoverPublish(s.handover);
}

void CycleEnd(void* self) {
    Served& s = *static_cast<Served*>(self);
    for (int i = 0; i < 3; ++i) {
        const FileLog* log = s.setup.logs[i];
        s.linesLost[i].store(log != nullptr && log->file.open ? log->file.linesLost : -1, std::memory_order_relaxed);
    }
    // Nothing more: not even a wake-up of the keeper, whose condition variable's own lock a
    // server thread of lower priority could hold while the processor is busy elsewhere.
}

bool NeverEnds(void*) { return false; }

}  // namespace


namespace {

// The served state with its routes, before anything runs.
Served* MakeServed(const ServeSetup& setup) {
    Served* s = new Served;
    s->setup = setup;
    for (std::atomic<long long>& n : s->linesLost) n = -1;
    HistoryStart(s->history, setup.port, setup.rows, setup.count, setup.intervalMs);
    Route(*s);
    return s;
}

// The names a request's Host may give: the address bound, localhost, this computer's host name
// and, bound to any address, its interfaces' addresses; and those of --serve-name.
OwnNames Names(const ServeSetup& setup, int port) {
    char hostName[256] = "";
    if (!ThisHostName(hostName, sizeof hostName)) hostName[0] = '\0';  // none: the other names still count
    OwnNames own;
    MakeOwnNames(own, setup.address, port, hostName, setup.names, setup.nameCount);
    InterfaceAddress list[INTERFACE_ADDRESSES_MAX];
    const int count = ListInterfaceAddresses(list, INTERFACE_ADDRESSES_MAX);
    if (count > 0) AddInterfaceNames(own, list, count);
    return own;
}

}  // namespace

bool ServeStart(const ServeSetup& setup) {
    Served* s = MakeServed(setup);
    // localhost: the loopback of both kinds, as a browser may try either.
    const bool localhost = std::strcmp(setup.address.host, "localhost") == 0;
    const char* const loopback[] = {"127.0.0.1", "::1"};
    const char* const bound[] = {setup.address.host};
    s->connections = ConnectionsListen(s->server, localhost ? loopback : bound, localhost ? 2 : 1, setup.address.port,
                                       s->port);
    if (s->connections == nullptr) {
        delete s;
        return false;
    }
    s->server.SetOwnNames(Names(setup, s->port));
    s->lowered = ConnectionsRun(s->connections);
    // The keeper, like every server thread, lowers its priority first thing and tells.
    std::promise<bool> told;
    std::future<bool> said = told.get_future();
    s->keeper = std::thread([s](std::promise<bool> tell) {
        NameThisThread("serve-keeper");
        tell.set_value(LowerThisThreadPriority());
        Keep(*s);
        std::lock_guard<std::mutex> lock(s->lock);
        s->keeperEnded = true;
        s->wake.notify_all();
    }, std::move(told));
    s->lowered = said.get() && s->lowered;
    served = s;
    return true;
}

int ServePort() { return served != nullptr ? served->port : 0; }

bool ServeThreadsLowered() { return served == nullptr || served->lowered; }

void ServeUrls(const ServeAddress& address, char* text, int size) {
    InterfaceAddress list[INTERFACE_ADDRESSES_MAX];
    const int count = ListInterfaceAddresses(list, INTERFACE_ADDRESSES_MAX);
    const std::string urls = ServeUrlsText(address, ServePort(), list, count > 0 ? count : 0);
    std::snprintf(text, static_cast<size_t>(size), "%s", urls.c_str());
}

void ServeUrl(const ServeAddress& address, char* text, int size) {
    char urls[SERVE_URLS_SIZE];
    ServeUrls(address, urls, sizeof urls);
    const char* space = std::strchr(urls, ' ');
    const int length = space != nullptr ? static_cast<int>(space - urls) : static_cast<int>(std::strlen(urls));
    std::snprintf(text, static_cast<size_t>(size), "%.*s", length, urls);
}

Sink ServeSink() { return Sink{served, TakeRecord, CycleEnd, NeverEnds}; }

bool ServeStop() {
    if (served == nullptr) return true;
    Served& s = *served;
    const Deadline until(SERVE_STOP_MS);
    s.stopping = true;
    {
        std::lock_guard<std::mutex> lock(s.lock);  // the keeper is waiting or will see the flag
    }
    s.wake.notify_all();
    // Every connection's reads and writes end at once, an answer being written given up.
    bool connectionsEnded = true;
    const bool servedToTheEnd = ConnectionsStop(s.connections, until.RemainingMs(), connectionsEnded);
    bool keeperEnded = false;
    {
        std::unique_lock<std::mutex> lock(s.lock);
        keeperEnded = s.wake.wait_for(lock, std::chrono::milliseconds(until.RemainingMs()), [&s] { return s.keeperEnded; });
    }
    // The server's threads run below everything: on a processor busy elsewhere, one may not have
    // run by the bound. The process is ending; it ends them, and they keep what they use.
    if (connectionsEnded && keeperEnded) {
        s.keeper.join();
        delete served;
    } else {
        s.keeper.detach();
    }
    served = nullptr;
    return servedToTheEnd;
}

void ServeRequestBytes(const char* bytes, std::size_t size, std::string& answers, const char* const* names,
                       int nameCount) {
    static Served* s = [] {
        static ParameterRow rows[DEFAULT_PARAMETERS];
        for (int i = 0; i < DEFAULT_PARAMETERS; ++i) rows[i] = NamedParameter(DefaultParameters[i].z, DefaultParameters[i].r);
        ServeSetup setup{};
        ParseServeAddress("8080", setup.address);
        setup.port = "COM1";
        setup.rows = rows;
        setup.count = DEFAULT_PARAMETERS;
        setup.intervalMs = 1000;
        Served* made = MakeServed(setup);
        made->server.SetServing(0);  // no listening socket, and never stopped
        return made;
    }();
    OwnNames own;
    MakeOwnNames(own, s->setup.address, s->setup.address.port, "", names, nameCount);
    s->server.SetOwnNames(own);
    answers.clear();
    ServeFromMemory(s->server, bytes, size, answers, 1 << 20);
}
