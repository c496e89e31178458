// The hand-over from the watch to the server: a ring of entries with one writer (the watch's
// thread) and one reader at a time (whichever server thread holds the history's lock). The
// writer never waits: when the ring is full (the server has not run for HANDOVER_ENTRIES
// records), the record is counted as dropped, and the watch goes on.
#pragma once

#include <atomic>
#include <memory>

#include "serve/history.h"

constexpr unsigned HANDOVER_ENTRIES = 512;

struct Handover {
    // Zeroed, so its pages are the process's from the start: the watch's first pass through the
    // ring takes no page fault, which would wait for the memory map's lock that a server thread
    // of lower priority may hold.
    std::unique_ptr<Entry[]> entries{new Entry[HANDOVER_ENTRIES]()};
    std::atomic<unsigned> written{0};  // entries the writer has published
    std::atomic<unsigned> read{0};     // entries the reader has taken
    std::atomic<long long> dropped{0};
};

// The writer's side: the entry to fill, or nullptr when the ring is full (then counted).
inline Entry* HandoverSlot(Handover& h) {
    const unsigned w = h.written.load(std::memory_order_relaxed);
    if (w - h.read.load(std::memory_order_acquire) >= HANDOVER_ENTRIES) {
        h.dropped.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return &h.entries[w % HANDOVER_ENTRIES];
}

inline void HandoverPublish(Handover& h) { h.written.fetch_add(1, std::memory_order_release); }

// The reader's side: takes every published entry into the history.
inline void HandoverDrain(Handover& h, History& history) {
    unsigned r = h.read.load(std::memory_order_relaxed);
    const unsigned w = h.written.load(std::memory_order_acquire);
    for (; r != w; ++r) HistoryTake(history, h.entries[r % HANDOVER_ENTRIES]);
    h.read.store(r, std::memory_order_release);
    history.handoverDropped = h.dropped.load(std::memory_order_relaxed);
}
