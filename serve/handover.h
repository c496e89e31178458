// The hand-over from the watch to the server: a ring of entries and a ring of their texts, with
// one writer (the watch's thread) and one reader at a time (the store's keeper). The writer
// never waits and never allocates: when either ring is full (the server has not run for
// HANDOVER_ENTRIES records, or for HANDOVER_TEXT_BYTES of their texts), the record is counted
// as dropped, and the watch goes on. A record's texts travel whole: the text ring holds the
// texts of several records of every text a record can have.
#pragma once

#include <atomic>
#include <memory>

#include "serve/history.h"

constexpr unsigned HANDOVER_ENTRIES = 512;
constexpr unsigned HANDOVER_TEXT_BYTES = 256 * 1024;  // a power of two: positions wrap with unsigned
static_assert((HANDOVER_TEXT_BYTES & (HANDOVER_TEXT_BYTES - 1)) == 0, "a power of two");
static_assert(HANDOVER_TEXT_BYTES >= 4u * LOG_PARAMETERS_MAX * READING_TEXT_SIZE, "room for whole records");

struct Handover {
    // Zeroed, so their pages are the process's from the start: the watch's first pass through
    // the rings takes no page fault, which would wait for the memory map's lock that a server
    // thread of lower priority may hold.
    std::unique_ptr<Entry[]> entries{new Entry[HANDOVER_ENTRIES]()};
    std::unique_ptr<char[]> texts{new char[HANDOVER_TEXT_BYTES]()};
    std::atomic<unsigned> written{0};    // entries the writer has published
    std::atomic<unsigned> read{0};       // entries the reader has taken
    unsigned textsWritten = 0;           // the writer's own: where its next texts may start
    std::atomic<unsigned> textsRead{0};  // the end of the texts the reader has taken
    std::atomic<long long> dropped{0};
};

// The writer's side: copies the record in and publishes it; false when there was no room
// (then counted as dropped).
bool HandoverPut(Handover& handover, const Record& record);

// The reader's side: takes every published entry into the history, in the order published;
// how many it took.
unsigned HandoverDrain(Handover& handover, History& history);
