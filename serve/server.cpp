// The server: the library's request handling and routes (PageServer) on connections of the
// program's own (connections.cpp), which bound every client; the keeper moving the watch's
// records into the history; all on threads below the watch.
#include "serve/server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/interfaces.h"
#include "platform/thread_priority.h"
#include "serve/addresses.h"
#include "serve/connections.h"
#include "serve/page_server.h"
#include "serve/request_bytes.h"
#include "serve/routes.h"
#include "serve/store.h"
#include "timing/deadline.h"

namespace {

struct Served {
    ServeSetup setup;
    PageServer server;
    Connections* connections = nullptr;
    int port = 0;
    bool lowered = true;  // every thread's priority lowered
    Store* store = nullptr;  // the records, the keeper, what the answers are built from
};

Served* served = nullptr;  // one server a run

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

// The served state with its routes, before anything runs.
// nullptr when the system would not start the keeper.
Served* MakeServed(const ServeSetup& setup) {
    Served* s = new Served;
    s->setup = setup;
    s->store = StoreStart(setup.port, setup.rows, setup.count, setup.intervalMs);
    if (s->store == nullptr) {
        delete s;
        return nullptr;
    }
    Route(s->server, *s->store);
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

ServeStarted ServeStart(const ServeSetup& setup) {
    Served* s = MakeServed(setup);
    if (s == nullptr) return ServeStarted::NoThreads;
    // localhost: the loopback of both kinds, as a browser may try either.
    const bool localhost = std::strcmp(setup.address.host, "localhost") == 0;
    const char* const loopback[] = {"127.0.0.1", "::1"};
    const char* const bound[] = {setup.address.host};
    s->connections = ConnectionsListen(s->server, localhost ? loopback : bound, localhost ? 2 : 1, setup.address.port,
                                       s->port);
    if (s->connections == nullptr) {
        if (StoreStop(s->store, SERVE_STOP_MS)) delete s;
        return ServeStarted::Unavailable;
    }
    s->server.SetOwnNames(Names(setup, s->port));
    const ServeThreads threads = ConnectionsRun(s->connections);
    if (threads == ServeThreads::NotStarted) {
        bool ended = false;
        ConnectionsStop(s->connections, SERVE_STOP_MS, ended);
        if (ended && StoreStop(s->store, SERVE_STOP_MS)) delete s;
        return ServeStarted::NoThreads;
    }
    s->lowered = threads == ServeThreads::Lowered && StoreKeeperLowered(*s->store);
    served = s;
    return ServeStarted::Serving;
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
    // Every connection's reads and writes end at once, an answer being written given up.
    bool connectionsEnded = true;
    const bool servedToTheEnd = ConnectionsStop(s.connections, until.RemainingMs(), connectionsEnded);
    // The server's threads run below everything: on a processor busy elsewhere, one may not have
    // run by the bound. The process is ending; it ends them, and they keep what they use (a
    // request still under way keeps the store).
    if (connectionsEnded) {
        if (StoreStop(s.store, until.RemainingMs())) delete served;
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
        if (made == nullptr) std::abort();  // a fuzzing run that cannot start a thread proves nothing
        made->server.SetServing(0);  // no listening socket, and never stopped
        return made;
    }();
    OwnNames own;
    MakeOwnNames(own, s->setup.address, s->setup.address.port, "", names, nameCount);
    s->server.SetOwnNames(own);
    answers.clear();
    ServeFromMemory(s->server, bytes, size, answers, 1 << 20);
}
