/*
 * Resolves a numeric address at once, and a name on a detached thread that publishes its result
 * into a shared Lookup under its mutex and signals the waiter. A call that gives up keeps the
 * lookup in unfinished, so the next call for the same host and service waits on it again instead
 * of starting another; a different name starts a new one. The shared pointer keeps the Lookup
 * alive for the thread after the caller lets go of it.
 */
#include "port/host_lookup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

struct Lookup {
    std::string host;
    std::string service;
    std::mutex mutex;
    std::condition_variable finishedSignal;
    bool finished = false;
    bool found = false;
    ResolvedHost result{};
};

// A lookup that was given up on and may still be running; only the link's thread uses it.
std::shared_ptr<Lookup> unfinished;

bool LookUpByName(const char* host, const char* service, ResolvedHost& out) {
    return ResolveHostNow(host, service, false, out);
}

HostLookup hostLookup = LookUpByName;

std::shared_ptr<Lookup> StartLookup(const char* host, const char* service) {
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->service = service;
    // The function is copied before the thread starts, so a later SetHostLookup does not change a
    // lookup already running.
    const HostLookup lookUp = hostLookup;
    try {
        std::thread([lookup, lookUp] {
            // The result is built outside the lock; the lock is held only to publish it.
            ResolvedHost result{};
            const bool found = lookUp(lookup->host.c_str(), lookup->service.c_str(), result);
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->result = result;
            lookup->found = found;
            lookup->finished = true;
            lookup->finishedSignal.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;  // no thread to be had: no lookup either
    }
    return lookup;
}

}  // namespace

bool ResolveHost(const char* host, const char* service, int limitMs, ResolvedHost& out) {
    out.count = 0;
    if (ResolveHostNow(host, service, true, out)) return true;
    std::shared_ptr<Lookup> lookup = unfinished;
    if (lookup == nullptr || lookup->host != host || lookup->service != service) lookup = StartLookup(host, service);
    if (lookup == nullptr) return false;
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // The predicate also catches a result that was published before the wait began.
    const bool finished = lookup->finishedSignal.wait_for(lock, std::chrono::milliseconds(limitMs),
                                                          [&lookup] { return lookup->finished; });
    // A finished lookup is forgotten whatever its result, so a name that failed is looked up
    // afresh next time.
    unfinished = finished ? nullptr : lookup;
    if (!finished || !lookup->found) return false;
    out = lookup->result;
    return true;
}

void SetHostLookup(HostLookup lookup) { hostLookup = lookup != nullptr ? lookup : LookUpByName; }
