#include "serve/store.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/thread_priority.h"
#include "serve/answers.h"
#include "serve/handover.h"
#include "serve/history.h"

using SteadyClock = std::chrono::steady_clock;

struct Store {
    Handover handover;
    std::atomic<long long> linesLost[3];
    std::atomic<unsigned> cyclesEnded{0};
    std::mutex lock;  // the history: the keeper's changes against the requests' copies
    History history;
    // The keeper's own. It alone changes the history, so it reads it without the lock.
    bool chartBehind = false;  // records came since the chart last fell due
    unsigned chartCycles = 0;  // the cycles ended when it last fell due
    SteadyClock::time_point chartDueAt;
    // What every client gets, replaced whole by the keeper.
    std::mutex published;
    SharedText latest, metrics, viewHead;
    long long chartDue = 0;  // the chart's generation the answers should show
    // The chart, built by the requests.
    std::mutex chartLock;
    std::condition_variable chartBuilt;
    SharedText chart;
    long long chartGeneration = -1;
    long long chartBuilds = 0;
    bool chartBuilding = false;
    SteadyClock::time_point chartRestsUntil;  // no new chart before: builds take a fifth of the time at most
    // The keeper's sleep.
    std::mutex wakeLock;
    std::condition_variable wake;
    bool stopping = false;
    bool keeperEnded = false;  // under wakeLock
    bool keeperLowered = false;
    std::thread keeper;
};

namespace {

SharedText Built(void (*append)(std::string&, const History&), const History& history) {
    std::shared_ptr<std::string> text = std::make_shared<std::string>();
    append(*text, history);
    return text;
}

// What every client gets, built anew from the history (by the keeper: no lock needed to read it).
void Publish(Store& s, bool records) {
    const SharedText metrics = Built(AppendMetrics, s.history);
    SharedText latest, head;
    if (records) {
        latest = Built(AppendLatest, s.history);
        head = Built(AppendViewHead, s.history);
    }
    std::lock_guard<std::mutex> published(s.published);
    s.metrics = metrics;
    if (records) {
        s.latest = latest;
        s.viewHead = head;
    }
}

// The keeper's round: the hand-over into the history, and what every client gets if it changed.
void Refresh(Store& s) {
    // Read before the drain: the records of every cycle counted here are published by then.
    const unsigned cycles = s.cyclesEnded.load(std::memory_order_acquire);
    unsigned took = 0;
    bool counts = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const long long dropped = s.history.handoverDropped;
        took = HandoverDrain(s.handover, s.history);
        counts = s.history.handoverDropped != dropped;
        for (int i = 0; i < 3; ++i) {
            const long long lost = s.linesLost[i].load(std::memory_order_relaxed);
            counts = counts || s.history.linesLost[i] != lost;
            s.history.linesLost[i] = lost;
        }
    }
    if (took > 0 || counts) Publish(s, took > 0);
    // The chart falls due once a cycle, or once a second while a long cycle brings records.
    const SteadyClock::time_point now = SteadyClock::now();
    if (took > 0) s.chartBehind = true;
    if (s.chartBehind && (cycles != s.chartCycles || now - s.chartDueAt >= std::chrono::milliseconds(STORE_CHART_AT_MOST_MS))) {
        s.chartBehind = false;
        s.chartCycles = cycles;
        s.chartDueAt = now;
        std::lock_guard<std::mutex> published(s.published);
        ++s.chartDue;
    }
}

void Keep(Store& s) {
    std::unique_lock<std::mutex> sleep(s.wakeLock);
    while (!s.stopping) {
        sleep.unlock();
        Refresh(s);
        sleep.lock();
        s.wake.wait_for(sleep, std::chrono::milliseconds(STORE_KEEPER_WAKE_MS), [&s] { return s.stopping; });
    }
    s.keeperEnded = true;
    s.wake.notify_all();
}

SharedText BuildChart(Store& s) {
    HistorySpan span;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        HistorySpanOf(s.history, span);
    }
    std::shared_ptr<std::string> text = std::make_shared<std::string>();
    AppendViewChart(*text, s.history.rows, span);  // the rows never change during a run
    return text;
}

// The chart of generation `due` or later: built here when no one builds it; the one before
// while another request builds it, or while the chart rests after its last build; waited for
// only when there is none yet.
SharedText ChartOf(Store& s, long long due) {
    std::unique_lock<std::mutex> guard(s.chartLock);
    while (s.chart == nullptr || s.chartGeneration < due) {
        if (s.chart != nullptr && SteadyClock::now() < s.chartRestsUntil) return s.chart;
        if (!s.chartBuilding) {
            s.chartBuilding = true;
            guard.unlock();
            SharedText built;
            const SteadyClock::time_point started = SteadyClock::now();
            try {
                built = BuildChart(s);
            } catch (...) {
                guard.lock();
                s.chartBuilding = false;
                guard.unlock();
                s.chartBuilt.notify_all();
                throw;
            }
            const SteadyClock::time_point ended = SteadyClock::now();
            guard.lock();
            s.chart = built;
            s.chartGeneration = due;
            ++s.chartBuilds;
            s.chartRestsUntil = ended + (ended - started) * (STORE_CHART_SHARE - 1);
            s.chartBuilding = false;
            guard.unlock();
            s.chartBuilt.notify_all();
            return built;
        }
        if (s.chart != nullptr) return s.chart;
        s.chartBuilt.wait(guard);
    }
    return s.chart;
}

}  // namespace

std::size_t AnswerSize(const Answer& answer) {
    std::size_t size = 0;
    for (const SharedText& part : answer.parts) size += part->size();
    return size;
}

Store* StoreStart(const char* port, const ParameterRow* rows, int count, long long intervalMs) {
    Store* s = new Store;
    HistoryStart(s->history, port, rows, count, intervalMs);
    for (int i = 0; i < 3; ++i) {
        s->linesLost[i] = -1;
        s->history.linesLost[i] = -1;
    }
    s->chartDueAt = SteadyClock::now();
    Publish(*s, true);
    // The keeper, like every server thread, lowers its priority first thing (the watch comes
    // first) and tells whether the system let it.
    std::promise<bool> told;
    std::future<bool> lowered = told.get_future();
    try {
        s->keeper = std::thread([s](std::promise<bool> tell) {
            NameThisThread("serve-keeper");
            tell.set_value(LowerThisThreadPriority());
            Keep(*s);
        }, std::move(told));
    } catch (const std::system_error&) {  // the system would not start one more thread
        delete s;
        return nullptr;
    }
    s->keeperLowered = lowered.get();
    return s;
}

bool StoreKeeperLowered(const Store& s) { return s.keeperLowered; }

bool StoreStop(Store* s, int withinMs) {
    bool ended = false;
    {
        std::unique_lock<std::mutex> sleep(s->wakeLock);
        s->stopping = true;
        s->wake.notify_all();
        ended = s->wake.wait_for(sleep, std::chrono::milliseconds(withinMs), [s] { return s->keeperEnded; });
    }
    // The keeper runs below everything: on a processor busy elsewhere it may not have run by the
    // bound. The process is ending; it ends the keeper, which keeps what it uses.
    if (!ended) {
        s->keeper.detach();
        return false;
    }
    s->keeper.join();
    delete s;
    return true;
}

void StoreTake(Store& s, const Record& record) { HandoverPut(s.handover, record); }

void StoreCycleEnd(Store& s, const long long linesLost[3]) {
    for (int i = 0; i < 3; ++i) s.linesLost[i].store(linesLost[i], std::memory_order_relaxed);
    s.cyclesEnded.fetch_add(1, std::memory_order_release);
    // Nothing more: not even a wake-up of the keeper, whose condition variable's own lock a
    // server thread of lower priority could hold while the processor is busy elsewhere.
}

SharedText StoreLatest(Store& s) {
    std::lock_guard<std::mutex> published(s.published);
    return s.latest;
}

SharedText StoreMetrics(Store& s) {
    std::lock_guard<std::mutex> published(s.published);
    return s.metrics;
}

bool StoreView(Store& s, long long nowMs, Answer& answer, bool build) {
    SharedText head, chart;
    long long due = 0;
    {
        std::lock_guard<std::mutex> published(s.published);
        head = s.viewHead;
        due = s.chartDue;
    }
    if (build) {
        chart = ChartOf(s, due);
    } else {
        std::lock_guard<std::mutex> guard(s.chartLock);
        chart = s.chart;
    }
    if (chart == nullptr) return false;
    std::shared_ptr<std::string> now = std::make_shared<std::string>();
    AppendViewNow(*now, nowMs);
    answer.parts = {now, head, chart};
    return true;
}

void StoreReadings(Store& s, long long since, Answer& answer) {
    ReadingsCopy copy;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        CopyReadings(s.history, since, copy);
    }
    std::shared_ptr<std::string> head = std::make_shared<std::string>();
    std::shared_ptr<std::string> records = std::make_shared<std::string>();
    std::shared_ptr<std::string> tail = std::make_shared<std::string>();
    AppendReadings(*head, *records, *tail, s.history, copy);  // its port and rows: they never change
    answer.parts = {head, records, tail};
}

void StoreChartCounts(Store& s, long long& due, long long& built) {
    {
        std::lock_guard<std::mutex> published(s.published);
        due = s.chartDue;
    }
    std::lock_guard<std::mutex> guard(s.chartLock);
    built = s.chartBuilds;
}
