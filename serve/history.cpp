#include "serve/history.h"

#include <cstdio>
#include <cstring>

#include "console/code_pages.h"
#include "log/log_time.h"

const double HISTOGRAM_BOUNDS[HISTOGRAM_BOUND_COUNT] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};

namespace {

constexpr long long CHUNK_RECORDS = 4096;
constexpr int HEAD_BYTES = 16;  // time (8), offset (2), address (1), count (1), spare
constexpr int READING_BYTES = 8;  // value or text id (4), result (2), kind (1), spare

std::string Cp866TextToUtf8(const char* text) {
    std::string utf8;
    for (const char* c = text; *c != '\0'; ++c) {
        char bytes[4];
        utf8.append(bytes, static_cast<size_t>(EncodeUtf8(Cp866ToUnicode(static_cast<unsigned char>(*c)), bytes)));
    }
    return utf8;
}

int OutcomeOf(int result) {
    if (result == 0) return 0;
    if (result < 256) return 1;
    if (result == 256) return 2;
    if (result == 257) return 3;
    if (result == 258) return 4;
    return 5;
}

int TextLength(const char* text, size_t size) {
    const void* end = std::memchr(text, '\0', size);
    return end != nullptr ? static_cast<int>(static_cast<const char*>(end) - text) : static_cast<int>(size);
}

unsigned char* RecordBytes(const History& h, long long index) {
    const long long slot = index % h.capacity;
    return h.chunks[static_cast<size_t>(slot / CHUNK_RECORDS)].get() + (slot % CHUNK_RECORDS) * h.stride;
}

int TextId(History& h, const char* text) {
    const auto found = h.textIds.find(text);
    if (found != h.textIds.end()) return found->second;
    if (static_cast<int>(h.texts.size()) >= HISTORY_TEXTS_MAX) return -1;  // kept in the latest record only
    h.texts.emplace_back(text);
    const int id = static_cast<int>(h.texts.size() - 1);
    h.textIds.emplace(h.texts.back(), id);
    return id;
}

Instrument& InstrumentAt(History& h, int address) {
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
    const double seconds = static_cast<double>(r.exchangeNs) / 1e9;
    int bucket = 0;
    while (bucket < HISTOGRAM_BOUND_COUNT && seconds > HISTOGRAM_BOUNDS[bucket]) ++bucket;
    ++q.durationBuckets[bucket];
    q.durationSum += seconds;
    ++q.durationCount;
}

void Store(History& h, const Entry& e) {
    if (h.next - h.first == h.capacity) ++h.first;  // the oldest goes
    const long long slot = h.next % h.capacity;
    while (static_cast<long long>(h.chunks.size()) <= slot / CHUNK_RECORDS)
        h.chunks.emplace_back(new unsigned char[static_cast<size_t>(CHUNK_RECORDS * h.stride)]);
    unsigned char* bytes = RecordBytes(h, h.next);
    const long long utcMs = UtcMsOf(e.time);
    const short offset = static_cast<short>(e.time.utcOffsetMinutes);
    std::memcpy(bytes, &utcMs, 8);
    std::memcpy(bytes + 8, &offset, 2);
    bytes[10] = static_cast<unsigned char>(e.address);
    bytes[11] = static_cast<unsigned char>(e.count);
    for (int i = 0; i < e.count && i < static_cast<int>(h.rows.size()); ++i) {
        unsigned char* r = bytes + HEAD_BYTES + i * READING_BYTES;
        const EntryReading& reading = e.readings[i];
        unsigned char kind = reading.kind;
        if (kind == ENTRY_TEXT) {
            const int id = TextId(h, e.texts + reading.textOffset);
            if (id < 0) kind = ENTRY_NONE;
            std::memcpy(r, &id, 4);
        } else {
            std::memcpy(r, &reading.value, 4);
        }
        const unsigned short result = static_cast<unsigned short>(reading.result);
        std::memcpy(r + 4, &result, 2);
        r[6] = kind;
    }
    ++h.next;
    // A day at most: what is older than a day before the newest goes.
    while (h.first < h.next - 1) {
        long long oldest = 0;
        std::memcpy(&oldest, RecordBytes(h, h.first), 8);
        if (oldest >= utcMs - HISTORY_SPAN_MS) break;
        ++h.first;
    }
}

}  // namespace

long long UtcMsOf(const LocalTime& t) {
    const long long days = DaysFromCivil(t.year, t.month, t.day);
    const long long local = ((days * 24 + t.hour) * 60 + t.minute) * MS_PER_MINUTE + t.second * MS_PER_SECOND + t.millisecond;
    return local - t.utcOffsetMinutes * MS_PER_MINUTE;
}

void EntryFromRecord(Entry& entry, const Record& record) {
    entry.kind = record.kind;
    entry.time = record.time;
    entry.address = record.address;
    entry.count = record.count < LOG_PARAMETERS_MAX ? record.count : LOG_PARAMETERS_MAX;
    entry.textsUsed = 0;
    for (int i = 0; i < entry.count; ++i) {
        const Taken& t = record.taken[i];
        EntryReading& r = entry.readings[i];
        r.result = t.result;
        r.exchangeNs = t.exchangeNs;
        r.value = static_cast<float>(t.value);
        r.textOffset = 0;
        r.kind = t.result != 0 ? ENTRY_NONE : t.hasValue ? ENTRY_NUMBER : t.hasText ? ENTRY_TEXT : ENTRY_NONE;
        if (r.kind == ENTRY_TEXT) {
            const int room = ENTRY_TEXT_BYTES - entry.textsUsed - 1;
            const int length = TextLength(t.text, sizeof t.text);
            const int kept = length < room ? length : (room > 0 ? room : 0);
            r.textOffset = entry.textsUsed;
            std::memcpy(entry.texts + entry.textsUsed, t.text, static_cast<size_t>(kept));
            entry.texts[entry.textsUsed + kept] = '\0';
            entry.textsUsed += kept + 1;
        }
    }
}

void HistoryStart(History& h, const char* port, const ParameterRow* rows, int count, long long intervalMs) {
    h.port = port;
    h.rows.assign(rows, rows + count);
    h.intervalMs = intervalMs;
    h.stride = HEAD_BYTES + READING_BYTES * count;
    h.capacity = HISTORY_BYTES_MAX / h.stride;
    if (h.capacity > HISTORY_RECORDS_MAX) h.capacity = HISTORY_RECORDS_MAX;
    h.chunks.clear();
    h.first = h.next = 0;
    h.texts.clear();
    h.textIds.clear();
    h.instruments.clear();
    for (int& s : h.slot) s = -1;
    for (long long& n : h.linesLost) n = 0;
    h.handoverDropped = 0;
}

void HistoryTake(History& h, const Entry& e) {
    Instrument& instrument = InstrumentAt(h, e.address);
    if (e.kind == RecordKind::Found) {
        instrument.named = true;
        instrument.nameResult = e.readings[0].result;
        instrument.name = e.readings[0].kind == ENTRY_TEXT ? Cp866TextToUtf8(e.texts + e.readings[0].textOffset) : "";
        return;
    }
    Store(h, e);
    instrument.hasLatest = true;
    instrument.latestSeq = h.next;
    instrument.latest = e;
    for (int i = 0; i < e.count && i < static_cast<int>(instrument.quantities.size()); ++i)
        Count(instrument.quantities[static_cast<size_t>(i)], e.readings[i]);
}

void HistoryAt(const History& h, long long seq, HistoryRecord& record) {
    const unsigned char* bytes = RecordBytes(h, seq - 1);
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

void EntryFromHistory(const History& h, const HistoryRecord& record, Entry& entry) {
    entry.kind = RecordKind::Readings;
    const CivilTime civil = CivilFromMs(record.utcMs + record.offsetMinutes * MS_PER_MINUTE);
    entry.time = LocalTime{civil.year, civil.month, civil.day, civil.hour, civil.minute, civil.second, civil.millisecond,
                           record.offsetMinutes};
    entry.address = record.address;
    entry.count = record.count;
    entry.textsUsed = 0;
    for (int i = 0; i < record.count; ++i) {
        EntryReading& r = entry.readings[i];
        r.result = record.result[i];
        r.kind = record.kind[i];
        r.value = record.value[i];
        r.exchangeNs = 0;
        r.textOffset = 0;
        if (r.kind == ENTRY_TEXT) {
            const std::string& text = h.texts[static_cast<size_t>(record.textId[i])];
            const int room = ENTRY_TEXT_BYTES - entry.textsUsed - 1;
            const int kept = static_cast<int>(text.size()) < room ? static_cast<int>(text.size()) : (room > 0 ? room : 0);
            r.textOffset = entry.textsUsed;
            std::memcpy(entry.texts + entry.textsUsed, text.data(), static_cast<size_t>(kept));
            entry.texts[entry.textsUsed + kept] = '\0';
            entry.textsUsed += kept + 1;
        }
    }
}

Record RecordOfEntry(const History& h, const Entry& e, EntryRecord& storage) {
    for (int i = 0; i < e.count; ++i) {
        Taken& t = storage.taken[i];
        const EntryReading& r = e.readings[i];
        t.result = r.result;
        t.hasValue = r.kind == ENTRY_NUMBER;
        t.value = r.value;
        t.hasText = r.kind == ENTRY_TEXT;
        t.text[0] = '\0';
        if (t.hasText) std::snprintf(t.text, sizeof t.text, "%s", e.texts + r.textOffset);
    }
    return Record{e.kind, e.time, h.port.c_str(), e.address, h.rows.data(), storage.taken, e.count};
}
