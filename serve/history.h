// What the server knows of the watch: the records it was handed, kept compact in chunks for a
// day or HISTORY_RECORDS_MAX records, whichever is less, and within HISTORY_BYTES_MAX counted
// with their texts; the latest record of each instrument, the names a scan found, and the counts
// behind /metrics. The watch never touches any of it: it puts a copy of each record into the
// hand-over (serve/handover.h), and the server's keeper moves them here (serve/store.h).
//
// A chunk is written once: records are appended to the newest, and a chunk goes whole when its
// last record is let go. So a reader that holds the chunks (HistorySpan) reads the records it
// was given without a lock while later records are appended beside them.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "log/log_reader.h"
#include "log/parameter.h"
#include "log/record.h"

constexpr long long HISTORY_RECORDS_MAX = 1000000;
constexpr long long HISTORY_SPAN_MS = 24LL * 60 * 60 * 1000;  // a day
// The records, their texts and the instruments' counts together: with many parameters or many
// different texts, fewer records.
constexpr long long HISTORY_BYTES_MAX = 48LL * 1024 * 1024;
constexpr long long HISTORY_CHUNK_RECORDS = 4096;
// Counted for each kept text beside its characters: its node, its hash bucket, its slot by id.
constexpr long long HISTORY_TEXT_COST = 128;

enum : unsigned char { ENTRY_NONE = 0, ENTRY_NUMBER = 1, ENTRY_TEXT = 2 };

// One reading as the hand-over carries it.
struct EntryReading {
    float value;           // ENTRY_NUMBER
    int result;
    unsigned char kind;
    int textOffset;        // ENTRY_TEXT: where its text starts among the entry's texts
    int textLength;        // its characters (code page 866, no NUL)
    long long exchangeNs;  // how long its exchange took
};

// A record as the hand-over carries it; its texts lie apart, one after the other.
struct Entry {
    RecordKind kind;
    LocalTime time;
    int address;
    int count;
    EntryReading readings[LOG_PARAMETERS_MAX];
    unsigned textStart;  // the hand-over's own: where its texts lie in the hand-over's text ring
    int textBytes;       // all its texts: the sum of their lengths
};

// The bytes a record's texts take in an entry: every text whole (at most LOG_PARAMETERS_MAX
// texts of READING_TEXT_SIZE - 1 characters).
int RecordTextBytes(const Record& record);

// Copies a record into an entry, its texts into `texts` (RecordTextBytes of room).
void EntryFromRecord(Entry& entry, const Record& record, char* texts);

// Milliseconds since 1970 UTC of a local time.
long long UtcMsOf(const LocalTime& time);

// A kept record as a log's row (its text readings as text ids) and, where asked, its texts.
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
extern const double HISTOGRAM_BOUNDS[HISTOGRAM_BOUND_COUNT];        // seconds, as `le` says them
extern const long long HISTOGRAM_BOUNDS_NS[HISTOGRAM_BOUND_COUNT];  // the same, exact

// The histogram's bucket of an exchange that took `ns`: the first bound it does not exceed
// (Prometheus's `le` is inclusive), HISTOGRAM_BOUND_COUNT past the last.
int HistogramBucketOf(long long ns);

struct Instrument {
    int address;
    bool hasLatest;
    HistoryRecord latest;  // its text ids held like a kept record's
    bool named;
    std::string name;  // UTF-8, as the scan found it
    int nameResult;
    std::vector<QuantityCounts> quantities;
};

// A kept text and the records (and latest records) that hold it.
struct HistoryTextUse {
    int id;
    long long uses;
};
using HistoryTextMap = std::unordered_map<std::string, HistoryTextUse>;

struct History {
    // What does not change during a run.
    std::string port;  // UTF-8
    std::vector<ParameterRow> rows;
    long long intervalMs;
    int stride;  // bytes a record
    // The records: chunk k holds the records from chunkBase + k * HISTORY_CHUNK_RECORDS on.
    std::deque<std::shared_ptr<unsigned char[]>> chunks;
    long long chunkBase;
    long long first;  // index of the oldest kept record (counting from the run's first)
    long long next;   // the run's next record's index; its sequence number is next + 1
    // The texts, each kept once while a record holds it, by id.
    HistoryTextMap textUses;
    std::vector<HistoryTextMap::value_type*> textsById;  // nullptr: an id free again
    std::vector<int> freeTextIds;
    long long textBytes;  // counted: characters and HISTORY_TEXT_COST each
    // Per instrument, by address.
    std::vector<Instrument> instruments;  // in ascending address order
    int slot[256];
    long long linesLost[3];  // CSV, JSON Lines, line protocol; -1: not asked for
    long long handoverDropped;
};

void HistoryStart(History& history, const char* port, const ParameterRow* rows, int count, long long intervalMs);

// Takes an entry in (its texts at `texts`): a reading into the records and the counts, a scan's
// name beside the instrument; then lets the oldest records go while the history is over a day,
// HISTORY_RECORDS_MAX records or HISTORY_BYTES_MAX (never the newest).
void HistoryTake(History& history, const Entry& entry, const char* texts);

// A record taken in through an entry of its own (for the tests and the benchmarks).
void HistoryTakeRecord(History& history, const Record& record);

// The bytes the history counts against HISTORY_BYTES_MAX: its chunks, texts and instruments.
long long HistoryBytes(const History& history);

// The kept records' sequence numbers run from HistoryFirstSeq to HistoryLastSeq (none when first > last).
inline long long HistoryFirstSeq(const History& h) { return h.first + 1; }
inline long long HistoryLastSeq(const History& h) { return h.next; }

// A kept record by its sequence number.
void HistoryAt(const History& history, long long seq, HistoryRecord& record);

// The compact bytes of a kept record (HistoryStride of them), and a record read from such bytes.
const unsigned char* HistoryBytesAt(const History& history, long long seq);
void HistoryDecode(const unsigned char* bytes, HistoryRecord& record);
// In a copy of such bytes whose texts are kept apart: reading `reading`'s text id made `id`.
void HistoryRenumberText(unsigned char* bytes, int reading, int id);

// A kept text by its id.
const std::string& HistoryText(const History& history, int id);

// How many different texts are kept.
inline std::size_t HistoryTextCount(const History& h) { return h.textUses.size(); }

// The kept records as they stand, to be read without the history's lock: taken under it in
// O(chunks), it holds its chunks, which the history never writes again below `next`.
struct HistorySpan {
    std::vector<std::shared_ptr<const unsigned char[]>> chunks;
    long long chunkBase;
    long long first, next;
    int stride;
};
void HistorySpanOf(const History& history, HistorySpan& span);
void HistorySpanAt(const HistorySpan& span, long long seq, HistoryRecord& record);
