// The server's store: the hand-over from the watch, the history, its lock and the keeper thread
// that moves the records from the one to the other every STORE_KEEPER_WAKE_MS; and what every
// client gets, built once for all of them and handed to each as an immutable text that is
// written to it without a copy:
//   - /api/latest, /metrics and the head of /api/view (each instrument's latest record): built
//     by the keeper when new records (or new counts) came, outside the history's lock;
//   - the chart of /api/view (the whole history reduced, tens of milliseconds for a day): built
//     by the first request that finds it behind, at most once a cycle of the watch (or once a
//     second during a long cycle), one builder at a time, and resting after each build four
//     times as long as it took (so that charts take a fifth of a processor at most, however fast
//     the watch); the other requests meanwhile get the chart before, and wait only when there
//     is none yet. It reads the records from a span taken under the lock in O(chunks), not
//     under the lock.
//   - /api/readings: copied under the lock (at most READINGS_PER_ANSWER records), made text
//     without it, per request.
// A request never drains the hand-over nor builds what another one would build again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "log/parameter.h"
#include "log/record.h"

constexpr int STORE_KEEPER_WAKE_MS = 50;  // the hand-over's 512 entries last 0.25 s at the fastest watch
constexpr int STORE_CHART_AT_MOST_MS = 1000;  // a cycle longer than this: the chart anew once a second
constexpr int STORE_CHART_SHARE = 5;          // a chart's build: at most one part in this of the time

using SharedText = std::shared_ptr<const std::string>;

// An answer as pieces written one after the other, none copied.
struct Answer {
    std::vector<SharedText> parts;
};
std::size_t AnswerSize(const Answer& answer);

struct Store;

// Starts the keeper (at a lower priority than the watch's); nullptr when the system would not
// start its thread.
Store* StoreStart(const char* port, const ParameterRow* rows, int count, long long intervalMs);
// The system let the keeper's priority be lowered.
bool StoreKeeperLowered(const Store& store);
// Stops the keeper and frees the store; no request may be under way. False when the keeper had
// not ended within withinMs: it is left to end with the process, the store with it.
bool StoreStop(Store* store, int withinMs);

// The watch's side: never waits, never allocates.
void StoreTake(Store& store, const Record& record);
// The cycle's records are all handed over; its logs' lines lost (-1: a log not asked for).
void StoreCycleEnd(Store& store, const long long linesLost[3]);

// The answers.
SharedText StoreLatest(Store& store);
SharedText StoreMetrics(Store& store);
// build false (a HEAD request): the chart as it stands, none built; false when there is none yet.
bool StoreView(Store& store, long long nowMs, Answer& answer, bool build = true);
void StoreReadings(Store& store, long long since, Answer& answer);

// How often the chart fell due and how often it was built (a test's view of the sharing).
void StoreChartCounts(Store& store, long long& due, long long& built);
