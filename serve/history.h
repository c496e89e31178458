// What the server knows of the watch: the records it was handed, kept compact in a ring that
// holds a day or HISTORY_RECORDS_MAX records, whichever is less, the latest record of each
// instrument whole, the names a scan found, and the counts behind /metrics. The watch never
// touches any of it: it puts a copy of each record into the hand-over (serve/handover.h), and
// the server's side moves them here under its own lock.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "log/log_reader.h"
#include "log/parameter.h"
#include "log/record.h"

constexpr long long HISTORY_RECORDS_MAX = 1000000;
constexpr long long HISTORY_SPAN_MS = 24LL * 60 * 60 * 1000;       // a day
constexpr long long HISTORY_BYTES_MAX = 48LL * 1024 * 1024;        // with many parameters, fewer records
constexpr int HISTORY_TEXTS_MAX = 65536;                           // different texts kept for the history
constexpr int ENTRY_TEXT_BYTES = 2048;                             // texts of one record, code page 866

enum : unsigned char { ENTRY_NONE = 0, ENTRY_NUMBER = 1, ENTRY_TEXT = 2 };

// One reading as the server keeps it.
struct EntryReading {
    float value;           // ENTRY_NUMBER
    int result;
    unsigned char kind;
    int textOffset;        // ENTRY_TEXT: where its text starts in the entry's texts, NUL-terminated
    long long exchangeNs;  // how long its exchange took
};

// A record copied whole: what the hand-over carries and the latest record of an instrument.
struct Entry {
    RecordKind kind;
    LocalTime time;
    int address;
    int count;
    EntryReading readings[LOG_PARAMETERS_MAX];
    char texts[ENTRY_TEXT_BYTES];
    int textsUsed;
};

// Copies a record into an entry (texts cut to what the entry holds).
void EntryFromRecord(Entry& entry, const Record& record);

// Milliseconds since 1970 UTC of a local time.
long long UtcMsOf(const LocalTime& time);

// The readings of each quantity of one instrument, counted by outcome.
struct QuantityCounts {
    long long byOutcome[6];  // ok, instrument error, no reply, bad frame, port error, no data
    bool hasGood;
    float lastGood;
    int lastResult;
    long long durationBuckets[10];  // per HISTOGRAM_BOUNDS, not cumulative; the last is +Inf
    double durationSum;
    long long durationCount;
};
constexpr int HISTOGRAM_BOUND_COUNT = 9;
extern const double HISTOGRAM_BOUNDS[HISTOGRAM_BOUND_COUNT];  // seconds

struct Instrument {
    int address;
    bool hasLatest;
    long long latestSeq;
    Entry latest;
    bool named;
    std::string name;  // UTF-8, as the scan found it
    int nameResult;
    std::vector<QuantityCounts> quantities;
};

struct History {
    // What does not change during a run.
    std::string port;  // UTF-8
    std::vector<ParameterRow> rows;
    long long intervalMs;
    // The ring of compact records.
    int stride;  // bytes a record
    long long capacity;
    std::vector<std::unique_ptr<unsigned char[]>> chunks;
    long long first;  // index of the oldest kept record (counting from the run's first)
    long long next;   // the run's next record's index; its sequence number is next + 1
    std::vector<std::string> texts;
    std::unordered_map<std::string, int> textIds;
    // Per instrument, by address.
    std::vector<Instrument> instruments;  // in ascending address order
    int slot[256];
    long long linesLost[3];  // CSV, JSON Lines, line protocol
    long long handoverDropped;
};

void HistoryStart(History& history, const char* port, const ParameterRow* rows, int count, long long intervalMs);

// Takes an entry in: a reading into the ring and the counts, a scan's name beside the instrument.
void HistoryTake(History& history, const Entry& entry);

// The kept records' sequence numbers run from HistoryFirstSeq to HistoryLastSeq (none when first > last).
inline long long HistoryFirstSeq(const History& h) { return h.first + 1; }
inline long long HistoryLastSeq(const History& h) { return h.next; }

// A kept record as a log's row (its text readings as text cells) and, where asked, its texts.
struct HistoryRecord {
    long long utcMs;
    int offsetMinutes;
    int address;
    int count;
    unsigned char kind[LOG_PARAMETERS_MAX];
    int result[LOG_PARAMETERS_MAX];
    float value[LOG_PARAMETERS_MAX];
    int textId[LOG_PARAMETERS_MAX];
};
void HistoryAt(const History& history, long long seq, HistoryRecord& record);

// The record as an entry again (for its JSON line).
void EntryFromHistory(const History& history, const HistoryRecord& record, Entry& entry);

// The record an entry stands for, pointing into it.
struct EntryRecord {
    Taken taken[LOG_PARAMETERS_MAX];
};
Record RecordOfEntry(const History& history, const Entry& entry, EntryRecord& storage);
