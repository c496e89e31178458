#include "serve/connections.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/thread_priority.h"
#include "serve/connection_stream.h"
#include "serve/page_server.h"

namespace {

constexpr int ACCEPTS_AT_ONCE = 64;          // then the connections already there get their turn
constexpr int ACCEPT_PAUSE_MS = 10;          // after the system refused an accept (short of descriptors)
constexpr int ACCEPT_FAILURES_MAX = 1000;    // in a row: the listening socket is given up
constexpr int POLL_MAX_MS = 1000;

// A refusal the connections write themselves, before a request is read or when none can be.
// Plain arrays: a thread left running at the process's end never meets one destroyed.
struct Refusal {
    char text[200];
    int length;
};
Refusal MakeRefusal(const char* status, const char* body) {
    Refusal r{};
    r.length = std::snprintf(r.text, sizeof r.text,
                             "HTTP/1.1 %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
                             "Connection: close\r\n\r\n%s",
                             status, std::strlen(body), body);
    return r;
}
const Refusal REFUSED_BUSY = MakeRefusal("503 Service Unavailable", "Too many connections at once\n");
const Refusal REFUSED_HEAD = MakeRefusal("431 Request Header Fields Too Large", "Request head too large\n");
const Refusal REFUSED_LINE = MakeRefusal("414 URI Too Long", "Request line too long\n");

struct ClientCount {
    int connections = 0;
    int served = 0;  // being answered now
};

}  // namespace

struct Connections {
    explicit Connections(PageServer& s) : server(s) {}
    PageServer& server;
    Socket listeners[2] = {{NO_SOCKET}, {NO_SOCKET}};
    int listenerCount = 0;
    Socket wakeReading{NO_SOCKET}, wakeWriting{NO_SOCKET};
    std::atomic<bool> stopping{false};
    std::atomic<bool> listenFailed{false};
    std::atomic<int> slowAnswers{0};  // answers to clients that read slowly, being written

    std::mutex lock;                     // everything below
    std::condition_variable ready;       // the workers: a request to answer, or the stop
    std::deque<Connection*> waiting;     // complete requests, in the order they came
    std::vector<Connection*> returned;   // answered, back to the poller
    std::vector<Connection*> answering;  // being answered (the stop shuts them down)
    std::map<std::string, ClientCount> clients;
    int total = 0;
    int totalMax = SERVE_CONNECTIONS_MAX;

    int running = 0;                     // threads not yet ended
    std::condition_variable ended;       // the stop: one more has

    std::vector<Connection*> idle;  // the poller's own
    std::thread poller;
    std::vector<std::thread> workers;
};

namespace {

void Wake(Connections& s) {
    const unsigned char byte = 1;
    SocketSendNow(s.wakeWriting, &byte, 1);  // none taken: a wake is already on its way
}

void Close(Connections& s, Connection* c) {
    SocketClose(c->socket);
    {
        std::lock_guard<std::mutex> lock(s.lock);
        auto client = s.clients.find(c->peer);
        if (client != s.clients.end() && --client->second.connections == 0) s.clients.erase(client);
        --s.total;
    }
    delete c;
}

// Closing after the last answer: the client's writes meet no reset while it reads the answer.
void Linger(Connection* c) {
    SocketShutdownSending(c->socket);
    c->lingerUntilMs = NowMs() + SERVE_LINGER_MS;
}

// Refused before it was taken in: a short answer, and closed. What the client sent is read
// first, so the close does not reset the connection before the answer is read.
void Send(Socket& socket, const Refusal& refusal) {
    SocketSendNow(socket, reinterpret_cast<const unsigned char*>(refusal.text), refusal.length);
}

void Refuse(Socket& socket, const Refusal& refusal) {
    unsigned char sink[4096];
    long long drained = 0;  // at most what a closing connection reads: however fast it comes
    int n = 0;
    while (drained < SERVE_LINGER_BYTES && (n = SocketReceive(socket, sink, sizeof sink)) > 0) drained += n;
    Send(socket, refusal);
    SocketClose(socket);
}

void AcceptSome(Connections& s, Socket& listener, int& failures, long long& pausedUntil) {
    for (int i = 0; i < ACCEPTS_AT_ONCE; ++i) {
        Socket socket{NO_SOCKET};
        char peer[SOCKET_PEER_SIZE];
        const AcceptResult result = SocketAccept(listener, socket, peer, sizeof peer);
        if (result == AcceptResult::NoneWaiting) return;
        if (result == AcceptResult::Failed) {
            // Short of descriptors or buffers: tried again shortly; only a listening socket that
            // never works again is given up, and the page said to have gone.
            pausedUntil = NowMs() + ACCEPT_PAUSE_MS;
            if (++failures >= ACCEPT_FAILURES_MAX) s.listenFailed = true;
            return;
        }
        failures = 0;
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            ClientCount& client = s.clients[peer];
            if (s.total < s.totalMax && client.connections < SERVE_PER_ADDRESS) {
                ++client.connections;
                ++s.total;
                taken = true;
            } else if (client.connections == 0) {
                s.clients.erase(peer);
            }
        }
        if (!taken) {
            Refuse(socket, REFUSED_BUSY);
            continue;
        }
        Connection* c = new Connection;
        c->socket = socket;
        c->peer = peer;
        c->idleSinceMs = NowMs();
        s.idle.push_back(c);
    }
}

void ToWorkers(Connections& s, Connection* c) {
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.waiting.push_back(c);
    }
    s.ready.notify_one();
}

// Reads what has come on an idle connection. False when it is no longer the poller's: handed to
// the workers, or closed.
bool ReadHead(Connections& s, Connection* c) {
    if (c->lingerUntilMs >= 0) {  // closing: what comes is read and dropped, until the client's end
        unsigned char sink[4096];
        int n = 0;
        while (c->lingered < SERVE_LINGER_BYTES && (n = SocketReceive(c->socket, sink, sizeof sink)) > 0) c->lingered += n;
        if (n == 0 && c->lingered < SERVE_LINGER_BYTES) return true;
        Close(s, c);  // the client's end, or more than an answer is worth waiting for
        return false;
    }
    const int n = SocketReceive(c->socket, c->head + c->end, SERVE_HEAD_SIZE - c->end);
    if (n < 0) {  // the client has gone
        Close(s, c);
        return false;
    }
    if (n == 0) return true;
    if (c->headStartMs < 0) c->headStartMs = NowMs();
    c->end += n;
    if (HeadComplete(*c)) {
        ToWorkers(s, c);
        return false;
    }
    if (c->end == SERVE_HEAD_SIZE) {
        static const unsigned char lineEnd[] = {'\r', '\n'};
        const bool line = std::search(c->head, c->head + c->end, lineEnd, lineEnd + 2) == c->head + c->end;
        Send(c->socket, line ? REFUSED_LINE : REFUSED_HEAD);
        c->begin = c->end = 0;
        Linger(c);
    }
    return true;
}

// When the connection's time is up: a head's from its first byte, an idle one's, a closing one's.
long long EndOf(const Connection& c) {
    if (c.lingerUntilMs >= 0) return c.lingerUntilMs;
    return c.headStartMs >= 0 ? c.headStartMs + SERVE_HEAD_MS : c.idleSinceMs + SERVE_IDLE_MS;
}

void Poll(Connections& s) {
    std::vector<SocketWait> waits;
    int failures = 0;
    long long pausedUntil = 0;
    while (!s.stopping.load()) {
        {
            std::lock_guard<std::mutex> lock(s.lock);
            s.idle.insert(s.idle.end(), s.returned.begin(), s.returned.end());
            s.returned.clear();
        }
        long long now = NowMs();
        long long next = now + POLL_MAX_MS;
        std::vector<Connection*> kept;
        for (Connection* c : s.idle) {
            if (EndOf(*c) <= now) {
                Close(s, c);  // a head too slow, an idle connection, a closing one: its time is up
                continue;
            }
            next = std::min(next, EndOf(*c));
            kept.push_back(c);
        }
        s.idle.swap(kept);
        const bool listening = now >= pausedUntil && !s.listenFailed.load();
        if (!listening && !s.listenFailed.load()) next = std::min(next, pausedUntil);

        waits.clear();
        waits.push_back(SocketWait{s.wakeReading, SOCKET_READABLE, 0});
        for (int i = 0; i < s.listenerCount && listening; ++i) waits.push_back(SocketWait{s.listeners[i], SOCKET_READABLE, 0});
        const std::size_t first = waits.size();
        for (Connection* c : s.idle) waits.push_back(SocketWait{c->socket, SOCKET_READABLE, 0});
        const int ready = SocketWaitAny(waits.data(), static_cast<int>(waits.size()), static_cast<int>(std::max(0LL, next - now)));
        if (ready < 0) {
            // The wait itself failed (short of memory): tried again after a pause, not in a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_PAUSE_MS));
            continue;
        }
        if (ready == 0) continue;
        if (waits[0].got != 0) {
            unsigned char bytes[64];
            while (SocketReceive(s.wakeReading, bytes, sizeof bytes) > 0) {}
        }
        const std::size_t polled = waits.size() - first;  // the first of idle, in order; the ones accepted follow
        for (std::size_t i = 1; i < first; ++i)
            if (waits[i].got != 0) AcceptSome(s, s.listeners[i - 1], failures, pausedUntil);
        kept.clear();
        for (std::size_t i = 0; i < s.idle.size(); ++i) {
            Connection* c = s.idle[i];
            const short got = i < polled ? waits[first + i].got : 0;
            if (got == SOCKET_ENDED) Close(s, c);  // failed, nothing left to read
            else if (got == 0 || ReadHead(s, c)) kept.push_back(c);
        }
        s.idle.swap(kept);
    }
    for (Connection* c : s.idle) Close(s, c);
    s.idle.clear();
}

// The next request to answer: the first waiting whose client has fewer than
// SERVE_SERVED_PER_ADDRESS answers being written. nullptr when stopping.
Connection* Take(Connections& s) {
    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        if (s.stopping.load()) return nullptr;
        for (auto at = s.waiting.begin(); at != s.waiting.end(); ++at) {
            ClientCount& client = s.clients[(*at)->peer];
            if (client.served >= SERVE_SERVED_PER_ADDRESS) continue;
            Connection* c = *at;
            s.waiting.erase(at);
            ++client.served;
            s.answering.push_back(c);
            return c;
        }
        s.ready.wait(lock);
    }
}

// Answers one request. True when the connection stays open for the next.
bool Answer(Connections& s, Connection& c) {
    ConnectionStream stream(c, s.stopping, s.slowAnswers);
    const bool last = ++c.requests >= SERVE_KEEP_ALIVE_REQUESTS || s.stopping.load();
    bool closeAfter = false;
    const bool answered = s.server.Serve(stream, c.peer, last, closeAfter);
    CompactHead(c);
    c.idleSinceMs = NowMs();
    c.headStartMs = c.end > 0 ? c.idleSinceMs : -1;  // a next request begun: its head's time from now
    if (!answered || stream.Failed()) return false;
    if (closeAfter) Linger(&c);
    return true;
}

void Work(Connections& s) {
    while (Connection* c = Take(s)) {
        const bool open = Answer(s, *c);
        enum { Closed, Again, Back } next = Closed;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            s.answering.erase(std::find(s.answering.begin(), s.answering.end(), c));
            --s.clients[c->peer].served;
            if (open && !s.stopping.load()) {
                // Another request already here is answered in its turn, after those waiting.
                next = c->lingerUntilMs < 0 && HeadComplete(*c) ? Again : Back;
                (next == Again ? s.waiting.push_back(c) : s.returned.push_back(c));
            }
        }
        // This worker takes the next request itself (a client's turn that came with this answer's
        // end among them); another is woken only for the request put back.
        if (next == Again) s.ready.notify_one();
        if (next == Closed) Close(s, c);
        if (next == Back) Wake(s);
    }
}

}  // namespace

Connections* ConnectionsListen(PageServer& server, const char* const* hosts, int hostCount, int port, int& boundPort) {
    Connections* s = new Connections(server);
    const int allowed = DescriptorsAllowed();
    if (allowed >= 0) s->totalMax = std::max(1, std::min(SERVE_CONNECTIONS_MAX, allowed - SERVE_DESCRIPTORS_KEPT));
    boundPort = port;
    for (int i = 0; i < hostCount && i < 2; ++i) {
        int bound = 0;
        if (SocketListen(s->listeners[s->listenerCount], hosts[i], boundPort, bound)) {
            boundPort = bound;
            ++s->listenerCount;
        } else if (i == 0) {
            break;
        }
    }
    if (s->listenerCount == 0 || !SocketWakePair(s->wakeReading, s->wakeWriting)) {
        for (int i = 0; i < s->listenerCount; ++i) SocketClose(s->listeners[i]);
        delete s;
        return nullptr;
    }
    server.SetServing(s->listeners[0].handle);
    return s;
}

ServeThreads ConnectionsRun(Connections* s) {
    // Each thread lowers its own priority first thing, and says whether the system let it.
    std::vector<std::future<bool>> said;
    const auto start = [&](void (*run)(Connections&), const char* name, std::thread& thread) {
        std::promise<bool> told;
        std::future<bool> telling = told.get_future();
        {
            std::lock_guard<std::mutex> lock(s->lock);
            ++s->running;
        }
        try {
            thread = std::thread([s, run, name](std::promise<bool> tell) {
                NameThisThread(name);
                tell.set_value(LowerThisThreadPriority());
                run(*s);
                std::lock_guard<std::mutex> lock(s->lock);
                --s->running;
                s->ended.notify_all();
            }, std::move(told));
        } catch (const std::system_error&) {  // the system would not start one more thread
            std::lock_guard<std::mutex> lock(s->lock);
            --s->running;
            return false;
        }
        said.push_back(std::move(telling));
        return true;
    };
    bool started = start(Poll, "serve-poller", s->poller);
    for (int i = 0; i < SERVE_WORKERS && started; ++i) {
        s->workers.emplace_back();
        started = start(Work, "serve-worker", s->workers.back());
        if (!started) s->workers.pop_back();
    }
    bool lowered = true;
    for (std::future<bool>& f : said) lowered = f.get() && lowered;
    return !started ? ServeThreads::NotStarted : lowered ? ServeThreads::Lowered : ServeThreads::NotLowered;
}

bool ConnectionsStop(Connections* s, int waitMs, bool& ended) {
    ended = true;
    if (s == nullptr) return true;
    s->stopping = true;
    s->server.StopServing();  // a streamed answer stops between its pieces
    {
        // Every read, write and wait on a connection being answered ends at once.
        std::unique_lock<std::mutex> lock(s->lock);
        for (Connection* c : s->answering) SocketShutdown(c->socket);
        lock.unlock();
        s->ready.notify_all();
        Wake(*s);
        lock.lock();
        ended = s->ended.wait_for(lock, std::chrono::milliseconds(waitMs), [s] { return s->running == 0; });
    }
    const bool servedToTheEnd = !s->listenFailed.load();
    if (!ended) {
        // Threads of the idle class that the processor has not reached: they end with the
        // process, which is ending; what they use is left to them.
        if (s->poller.joinable()) s->poller.detach();
        for (std::thread& t : s->workers) t.detach();
        return servedToTheEnd;
    }
    if (s->poller.joinable()) s->poller.join();  // the poller closed the connections it held
    for (std::thread& t : s->workers) t.join();  // each worker the one it answered
    for (int i = 0; i < s->listenerCount; ++i) SocketClose(s->listeners[i]);
    for (Connection* c : s->waiting) Close(*s, c);
    for (Connection* c : s->returned) Close(*s, c);
    s->waiting.clear();
    s->returned.clear();
    SocketClose(s->wakeReading);
    SocketClose(s->wakeWriting);
    delete s;
    return servedToTheEnd;
}
