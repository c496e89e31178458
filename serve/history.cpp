/*
 * Keeps a port's records as fixed-size binary rows in chunks, with each distinct text stored once
 * under a reusable id counted by its holders, and with each instrument's latest record and timing
 * counts. HistoryTake names an instrument on a Found record; otherwise it encodes the record as a
 * row, makes it the instrument's latest, counts its readings and trims the oldest rows.
 * HistoryStart must run first. Rows are read back by sequence numbers, either directly or through
 * a span.
 */
#include "serve/history.h"

#include <cstdio>
#include <cstring>

#include "console/code_pages.h"
#include "log/log_time.h"

// The same bounds in seconds and in nanoseconds, so HistogramBucketOf compares integers: 0.005 s
// is 5000000 ns.
const double HISTOGRAM_BOUNDS[HISTOGRAM_BOUND_COUNT] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};
const long long HISTOGRAM_BOUNDS_NS[HISTOGRAM_BOUND_COUNT] = {5000000,   10000000,  25000000,   50000000,  100000000,
                                                              250000000, 500000000, 1000000000, 2500000000};

namespace {

// A row is HEAD_BYTES followed by READING_BYTES per parameter row, as HistoryStart sets the
// stride; Store and HistoryDecode must agree on these offsets.
constexpr int HEAD_BYTES = 16;    // time (8), offset (2), address (1), count (1), spare
constexpr int READING_BYTES = 8;  // value or text id (4), result (2), kind (1), spare

// Maps each byte through the code page to a code point and appends its UTF-8 bytes, as many as
// EncodeUtf8 returns.
std::string Cp866TextToUtf8(const char* text, int length) {
    std::string utf8;
    for (int i = 0; i < length; ++i) {
        char bytes[4];
        utf8.append(bytes, static_cast<size_t>(EncodeUtf8(Cp866ToUnicode(static_cast<unsigned char>(text[i])), bytes)));
    }
    return utf8;
}

// Sorts a result into one of six outcome counts: 0, anything else below 256, 256, 257, 258, and
// everything above.
int OutcomeOf(int result) {
    if (result == 0) return 0;
    if (result < 256) return 1;
    if (result == 256) return 2;
    if (result == 257) return 3;
    if (result == 258) return 4;
    return 5;
}

// The length runs to the first NUL, or covers the whole buffer when it holds none, so an
// unterminated text is taken whole and never read past.
int TextLength(const char* text, size_t size) {
    const void* end = std::memchr(text, '\0', size);
    return end != nullptr ? static_cast<int>(static_cast<const char*>(end) - text) : static_cast<int>(size);
}

unsigned char KindOf(const Taken& t) {
    // A failed reading keeps neither value nor text, and a number wins over a text when both are
    // set.
    return t.result != 0 ? ENTRY_NONE : t.hasValue ? ENTRY_NUMBER : t.hasText ? ENTRY_TEXT : ENTRY_NONE;
}

int CountOf(const Record& record) { return record.count < LOG_PARAMETERS_MAX ? record.count : LOG_PARAMETERS_MAX; }

unsigned char* RecordBytes(const History& h, long long index) {
    // chunkBase stays a multiple of HISTORY_CHUNK_RECORDS, so with chunks of N records and
    // chunkBase N, index 2N+5 is chunk 1, row 5.
    const long long chunk = index / HISTORY_CHUNK_RECORDS - h.chunkBase / HISTORY_CHUNK_RECORDS;
    return h.chunks[static_cast<size_t>(chunk)].get() + (index % HISTORY_CHUNK_RECORDS) * h.stride;
}

long long TextCost(const std::string& text) { return static_cast<long long>(text.size()) + HISTORY_TEXT_COST; }

// One more holder of a text: its id.
int HoldText(History& h, const char* text, int length) {
    std::string key(text, static_cast<size_t>(length));
    const auto found = h.textUses.find(key);
    if (found != h.textUses.end()) {
        ++found->second.uses;
        return found->second.id;
    }
    int id = 0;
    if (!h.freeTextIds.empty()) {
        id = h.freeTextIds.back();
        h.freeTextIds.pop_back();
    } else {
        id = static_cast<int>(h.textsById.size());
        h.textsById.push_back(nullptr);
    }
    HistoryTextMap::value_type& placed = *h.textUses.emplace(std::move(key), HistoryTextUse{id, 1}).first;
    h.textsById[static_cast<size_t>(id)] = &placed;  // a node's address outlives rehashing
    h.textBytes += TextCost(placed.first);
    return id;
}

// One holder fewer: the text goes with its last.
void LetTextGo(History& h, int id) {
    HistoryTextMap::value_type* text = h.textsById[static_cast<size_t>(id)];
    // Each holder is one stored row's reading or one instrument's latest record's reading; the
    // text and its id go when the count reaches zero.
    if (--text->second.uses > 0) return;
    h.textBytes -= TextCost(text->first);
    h.textsById[static_cast<size_t>(id)] = nullptr;
    h.freeTextIds.push_back(id);
    h.textUses.erase(h.textUses.find(text->first));
}

void LetTextsGo(History& h, const HistoryRecord& record) {
    for (int i = 0; i < record.count; ++i)
        if (record.kind[i] == ENTRY_TEXT) LetTextGo(h, record.textId[i]);
}

// The oldest record goes, its texts with it where it held them last, and its chunk with its last.
void LetOldestGo(History& h) {
    HistoryRecord record;
    HistoryDecode(RecordBytes(h, h.first), record);
    LetTextsGo(h, record);
    ++h.first;
    // When first crosses into a new chunk, every row of the front chunk has gone, so that chunk is
    // freed and chunkBase moves up by one chunk.
    if (h.first % HISTORY_CHUNK_RECORDS == 0) {
        h.chunks.pop_front();
        h.chunkBase += HISTORY_CHUNK_RECORDS;
    }
}

Instrument& InstrumentAt(History& h, int address) {
    // Instruments are made on first sight and kept sorted by address; an insert shifts those after
    // it, so every slot is renumbered.
    if (h.slot[address] < 0) {
        Instrument instrument{};
        instrument.address = address;
        instrument.quantities.assign(h.rows.size(), QuantityCounts{});
        size_t at = 0;
        while (at < h.instruments.size() && h.instruments[at].address < address) ++at;
        h.instruments.insert(h.instruments.begin() + static_cast<long>(at), std::move(instrument));
        for (size_t i = 0; i < h.instruments.size(); ++i) h.slot[h.instruments[i].address] = static_cast<int>(i);
    }
    return h.instruments[static_cast<size_t>(h.slot[address])];
}

void Count(QuantityCounts& q, const EntryReading& r) {
    ++q.byOutcome[OutcomeOf(r.result)];
    q.lastResult = r.result;
    if (r.result == 0 && r.kind == ENTRY_NUMBER) {
        q.hasGood = true;
        q.lastGood = r.value;
    }
    // Each duration goes into a bucket, and also into a running sum in seconds with its count.
    ++q.durationBuckets[HistogramBucketOf(r.exchangeNs)];
    q.durationSum += static_cast<double>(r.exchangeNs) / 1e9;
    ++q.durationCount;
}

// The entry as a kept record, its texts held.
void KeptOf(History& h, const Entry& e, const char* texts, HistoryRecord& record) {
    record.utcMs = UtcMsOf(e.time);
    record.offsetMinutes = e.time.utcOffsetMinutes;
    record.address = e.address;
    // Readings beyond the configured rows are dropped, because a row has room for only that many.
    record.count = e.count < static_cast<int>(h.rows.size()) ? e.count : static_cast<int>(h.rows.size());
    for (int i = 0; i < record.count; ++i) {
        const EntryReading& r = e.readings[i];
        record.kind[i] = r.kind;
        record.result[i] = r.result;
        record.value[i] = r.kind == ENTRY_NUMBER ? r.value : 0;
        // Each text reading takes one hold through HoldText, which LetOldestGo releases when the
        // row goes.
        record.textId[i] = r.kind == ENTRY_TEXT ? HoldText(h, texts + r.textOffset, r.textLength) : -1;
    }
}

void Store(History& h, const HistoryRecord& record) {
    // A row on a chunk boundary opens a new chunk; chunkBase is set only when no chunk is kept,
    // which keeps it a multiple of HISTORY_CHUNK_RECORDS.
    if (h.next % HISTORY_CHUNK_RECORDS == 0) {
        if (h.chunks.empty()) h.chunkBase = h.next;
        h.chunks.emplace_back(new unsigned char[static_cast<size_t>(HISTORY_CHUNK_RECORDS * h.stride)]);
    }
    unsigned char* bytes = RecordBytes(h, h.next);
    const short offset = static_cast<short>(record.offsetMinutes);
    std::memcpy(bytes, &record.utcMs, 8);
    std::memcpy(bytes + 8, &offset, 2);
    bytes[10] = static_cast<unsigned char>(record.address);
    bytes[11] = static_cast<unsigned char>(record.count);
    for (int i = 0; i < record.count; ++i) {
        unsigned char* r = bytes + HEAD_BYTES + i * READING_BYTES;
        if (record.kind[i] == ENTRY_TEXT)
            std::memcpy(r, &record.textId[i], 4);
        else
            std::memcpy(r, &record.value[i], 4);
        const unsigned short result = static_cast<unsigned short>(record.result[i]);
        std::memcpy(r + 4, &result, 2);
        r[6] = record.kind[i];
        r[7] = 0;
    }
    ++h.next;
}

// The oldest records go while the history is over its bounds; the newest stays.
void Trim(History& h, long long newestMs) {
    // Age is measured from the newest record's time, and the loop stops at the first row that is
    // not too old; the count bound follows, then the byte bound, which keeps the newest row even
    // when it alone is over.
    while (h.first < h.next - 1) {
        long long oldest = 0;
        std::memcpy(&oldest, RecordBytes(h, h.first), 8);
        if (oldest >= newestMs - HISTORY_SPAN_MS) break;
        LetOldestGo(h);
    }
    while (h.next - h.first > HISTORY_RECORDS_MAX) LetOldestGo(h);
    while (h.first < h.next - 1 && HistoryBytes(h) > HISTORY_BYTES_MAX) LetOldestGo(h);
}

}  // namespace

int HistogramBucketOf(long long ns) {
    // Finds the first bucket whose bound is not below ns, so bounds are inclusive: 30000000 ns
    // passes 5, 10 and 25 ms and lands in bucket 3, and beyond 2.5 s is bucket
    // HISTOGRAM_BOUND_COUNT.
    int bucket = 0;
    while (bucket < HISTOGRAM_BOUND_COUNT && ns > HISTOGRAM_BOUNDS_NS[bucket]) ++bucket;
    return bucket;
}

long long UtcMsOf(const LocalTime& t) {
    const long long days = DaysFromCivil(t.year, t.month, t.day);
    const long long local = ((days * 24 + t.hour) * 60 + t.minute) * MS_PER_MINUTE + t.second * MS_PER_SECOND + t.millisecond;
    // The time is local, so its offset is subtracted: 12:00 at an offset of +180 minutes is 09:00
    // UTC.
    return local - t.utcOffsetMinutes * MS_PER_MINUTE;
}

int RecordTextBytes(const Record& record) {
    // Counts exactly the bytes EntryFromRecord copies, using the same CountOf, KindOf and
    // TextLength, so the room HandoverPut reserves is always enough.
    int bytes = 0;
    for (int i = 0; i < CountOf(record); ++i)
        if (KindOf(record.taken[i]) == ENTRY_TEXT) bytes += TextLength(record.taken[i].text, sizeof record.taken[i].text);
    return bytes;
}

void EntryFromRecord(Entry& entry, const Record& record, char* texts) {
    entry.kind = record.kind;
    entry.time = record.time;
    entry.address = record.address;
    entry.count = CountOf(record);
    entry.textBytes = 0;
    // Texts are packed back to back from texts; each offset is relative to that start, and a
    // reading without text gets length 0.
    for (int i = 0; i < entry.count; ++i) {
        const Taken& t = record.taken[i];
        EntryReading& r = entry.readings[i];
        r.result = t.result;
        r.exchangeNs = t.exchangeNs;
        r.value = static_cast<float>(t.value);
        r.kind = KindOf(t);
        r.textOffset = entry.textBytes;
        r.textLength = 0;
        if (r.kind == ENTRY_TEXT) {
            r.textLength = TextLength(t.text, sizeof t.text);
            std::memcpy(texts + entry.textBytes, t.text, static_cast<size_t>(r.textLength));
            entry.textBytes += r.textLength;
        }
    }
}

void HistoryStart(History& h, const char* port, const ParameterRow* rows, int count, long long intervalMs) {
    h.port = port;
    h.rows.assign(rows, rows + count);
    h.intervalMs = intervalMs;
    // A row's size follows the parameter rows: with 10 rows it is 16 + 8 × 10 = 96 bytes.
    h.stride = HEAD_BYTES + READING_BYTES * count;
    h.chunks.clear();
    h.chunkBase = h.first = h.next = 0;
    h.textUses.clear();
    h.textsById.clear();
    h.freeTextIds.clear();
    h.textBytes = 0;
    h.instruments.clear();
    for (int& s : h.slot) s = -1;
    for (long long& n : h.linesLost) n = 0;
    h.handoverDropped = 0;
}

void HistoryTake(History& h, const Entry& e, const char* texts) {
    Instrument& instrument = InstrumentAt(h, e.address);
    // A Found record only names the instrument from its first reading; it is neither stored nor
    // counted.
    if (e.kind == RecordKind::Found) {
        instrument.named = true;
        instrument.nameResult = e.readings[0].result;
        instrument.name = e.readings[0].kind == ENTRY_TEXT
                              ? Cp866TextToUtf8(texts + e.readings[0].textOffset, e.readings[0].textLength)
                              : "";
        return;
    }
    HistoryRecord record;
    KeptOf(h, e, texts, record);  // the kept record's hold on its texts
    Store(h, record);
    // The latest record's own hold: taken before the previous latest's goes, so a text both
    // hold stays.
    for (int i = 0; i < record.count; ++i)
        if (record.kind[i] == ENTRY_TEXT) ++h.textsById[static_cast<size_t>(record.textId[i])]->second.uses;
    if (instrument.hasLatest) LetTextsGo(h, instrument.latest);
    instrument.hasLatest = true;
    instrument.latest = record;
    for (int i = 0; i < e.count && i < static_cast<int>(instrument.quantities.size()); ++i)
        Count(instrument.quantities[static_cast<size_t>(i)], e.readings[i]);
    // The trim uses the new record's time, so age is measured against the newest record taken, not
    // against the clock.
    Trim(h, record.utcMs);
}

void HistoryTakeRecord(History& h, const Record& record) {
    // Follows the same path as a drained handover entry, with a private texts buffer sized to
    // exactly what EntryFromRecord writes.
    std::unique_ptr<Entry> entry(new Entry);
    std::string texts(static_cast<size_t>(RecordTextBytes(record)), '\0');
    EntryFromRecord(*entry, record, &texts[0]);
    HistoryTake(h, *entry, texts.data());
}

long long HistoryBytes(const History& h) {
    // Chunks count whole, even a partly filled last one, so this figure is at least the memory the
    // rows take.
    long long bytes = static_cast<long long>(h.chunks.size()) * HISTORY_CHUNK_RECORDS * h.stride + h.textBytes;
    for (const Instrument& instrument : h.instruments)
        bytes += static_cast<long long>(sizeof instrument + instrument.name.capacity() +
                                        instrument.quantities.size() * sizeof(QuantityCounts));
    return bytes;
}

void HistoryDecode(const unsigned char* bytes, HistoryRecord& record) {
    short offset = 0;
    std::memcpy(&record.utcMs, bytes, 8);
    std::memcpy(&offset, bytes + 8, 2);
    record.offsetMinutes = offset;
    record.address = bytes[10];
    record.count = bytes[11];
    for (int i = 0; i < record.count; ++i) {
        const unsigned char* r = bytes + HEAD_BYTES + i * READING_BYTES;
        unsigned short result = 0;
        std::memcpy(&result, r + 4, 2);
        record.result[i] = result;
        record.kind[i] = r[6];
        record.textId[i] = -1;
        record.value[i] = 0;
        if (r[6] == ENTRY_TEXT)
            std::memcpy(&record.textId[i], r, 4);
        else
            std::memcpy(&record.value[i], r, 4);
    }
}

void HistoryRenumberText(unsigned char* bytes, int reading, int id) {
    // Overwrites the stored text id of one reading in place; no hold is taken or released.
    std::memcpy(bytes + HEAD_BYTES + reading * READING_BYTES, &id, 4);
}

// Sequence numbers are one above indexes, so the kept rows run from first + 1 to next.
const unsigned char* HistoryBytesAt(const History& h, long long seq) { return RecordBytes(h, seq - 1); }

void HistoryAt(const History& h, long long seq, HistoryRecord& record) { HistoryDecode(RecordBytes(h, seq - 1), record); }

const std::string& HistoryText(const History& h, int id) { return h.textsById[static_cast<size_t>(id)]->first; }

void HistorySpanOf(const History& h, HistorySpan& span) {
    // Takes the chunk list and bounds as they are now, so HistorySpanAt can read rows with the
    // same arithmetic as RecordBytes.
    span.chunks.assign(h.chunks.begin(), h.chunks.end());
    span.chunkBase = h.chunkBase;
    span.first = h.first;
    span.next = h.next;
    span.stride = h.stride;
}

void HistorySpanAt(const HistorySpan& span, long long seq, HistoryRecord& record) {
    const long long index = seq - 1;
    const long long chunk = index / HISTORY_CHUNK_RECORDS - span.chunkBase / HISTORY_CHUNK_RECORDS;
    HistoryDecode(span.chunks[static_cast<size_t>(chunk)].get() + (index % HISTORY_CHUNK_RECORDS) * span.stride, record);
}
