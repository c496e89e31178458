// /api/latest, /api/readings and the head of /api/view: records as JSON Lines objects.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "console/report.h"
#include "console/texts.h"
#include "log/json_lines.h"
#include "serve/answer_text.h"
#include "serve/answers.h"

namespace {

// Room kept for the head and the tail of a readings answer within READINGS_BYTES_MAX.
constexpr std::size_t READINGS_ENVELOPE_BYTES = 256;

// A message as the page shows it: its leading " - " and line breaks left out.
std::string MessageText(const char* win1251) {
    // The text is converted from win1251 to UTF-8. Then the leading " - " is dropped, CRs are
    // removed and LFs become spaces. Finally trailing spaces and the bytes 0xC2 and 0xA0 are
    // trimmed. Those two bytes are the UTF-8 of a no-break space. Example: " - No reply\r\n"
    // becomes "No reply " and is then trimmed to "No reply".
    std::string text = Utf8(win1251);
    if (text.compare(0, 3, " - ") == 0) text.erase(0, 3);
    std::string out;
    for (const char c : text) {
        if (c == '\r') continue;
        out += c == '\n' ? ' ' : c;
    }
    while (!out.empty() && (out.back() == ' ' || static_cast<unsigned char>(out.back()) == 0xA0 ||
                            static_cast<unsigned char>(out.back()) == 0xC2))
        out.pop_back();
    return out;
}

// Writes the page's captions and a "messages" map from result code to text. A code whose
// ResultMessage is null is left out. Code 259 is always added from SERVE_PAGE_NO_DATA.
void AppendTexts(std::string& out) {
    out += "\"texts\":{\"title\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_TITLE.c_str()));
    out += ",\"port\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_PORT.c_str()));
    out += ",\"error\":";
    AppendJsonText(out, MessageText(TEXT_ERROR.c_str()));
    out += ",\"address\":";
    AppendJsonText(out, MessageText(TEXT_ADDRESS_LABEL.c_str()));
    out += ",\"ago\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_AGO.c_str()));
    out += ",\"none\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_NO_READINGS.c_str()));
    out += ",\"stopped\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_STOPPED.c_str()));
    out += ",\"failures\":";
    AppendJsonText(out, Utf8(PLOT_FAILURE_STRIP.c_str()));
    out += ",\"messages\":{";
    // These are the instrument's and the exchange's result codes. The metrics help text gives
    // their meaning: 1 to 255 are the instrument's errors, 256 is no reply, 257 a bad frame and
    // 258 a port error.
    const int codes[] = {1, 2, 3, 4, 256, 257, 258};
    bool first = true;
    for (const int code : codes) {
        const char* message = ResultMessage(code);
        if (message == nullptr) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        AppendNumber(out, code);
        out += "\":";
        AppendJsonText(out, MessageText(message));
    }
    out += ",\"259\":";
    AppendJsonText(out, Utf8(SERVE_PAGE_NO_DATA.c_str()));
    out += "}}";
}

// A parameter's title on the page: "ЭДС (emf)", "Параметр (Z=10h, R=30h) (z10r30)".
std::string Title(const ParameterRow& row) {
    // Trailing LF, CR and ':' characters are stripped in any mix. Example: "ЭДС (emf):\r\n"
    // becomes "ЭДС (emf)".
    std::string caption = Utf8(row.caption);
    while (!caption.empty() && (caption.back() == '\n' || caption.back() == '\r' || caption.back() == ':'))
        caption.pop_back();
    return caption;
}

// Writes one object per parameter row, in the history's row order. The chart panels and the record
// cells use the same order. "text" tells the page that the values are text, not numbers.
void AppendColumns(std::string& out, const History& h) {
    out += "\"columns\":[";
    for (std::size_t i = 0; i < h.rows.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"column\":";
        AppendJsonString(out, h.rows[i].column, std::char_traits<char>::length(h.rows[i].column));
        out += ",\"label\":";
        AppendJsonText(out, Utf8(h.rows[i].label));
        out += ",\"title\":";
        AppendJsonText(out, Title(h.rows[i]));
        out += ",\"text\":";
        out += IsTextParameter(h.rows[i]) ? "true" : "false";
        out += '}';
    }
    out += ']';
}

// An instrument's latest record, its texts from the history.
void AppendLatestJson(std::string& out, const History& h, const Instrument& instrument, RecordJsonStorage& storage) {
    // For each cell this points into the history's text store for a text entry, and is null
    // otherwise. Only the first latest.count entries are set and read.
    const std::string* texts[LOG_PARAMETERS_MAX];
    for (int i = 0; i < instrument.latest.count; ++i)
        texts[i] = instrument.latest.kind[i] == ENTRY_TEXT ? &HistoryText(h, instrument.latest.textId[i]) : nullptr;
    AppendKeptRecordJson(out, h, instrument.latest, texts, storage);
}

}  // namespace

// Accepts 1 to 18 decimal digits only, so the value stays below 10^18 and cannot overflow a long
// long. "42" gives 42. "", "-1" and "1e3" give false, and since may then hold a partial value.
bool ParseSince(const std::string& text, long long& since) {
    if (text.empty() || text.size() > 18) return false;
    since = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        since = since * 10 + (c - '0');
    }
    return true;
}

void AppendLatest(std::string& out, const History& h) {
    // One storage serves every record of this answer.
    std::unique_ptr<RecordJsonStorage> storage(new RecordJsonStorage);
    out += '[';
    bool first = true;
    for (const Instrument& instrument : h.instruments) {
        if (!instrument.hasLatest) continue;
        if (!first) out += ',';
        first = false;
        AppendLatestJson(out, h, instrument, *storage);
    }
    out += "]\n";
}

// Copies raw records from since+1 up to the newest. There are at most READINGS_PER_ANSWER of them,
// and copying stops before the texts would pass READINGS_BYTES_MAX. The first record is taken
// whatever its texts. Text ids are renumbered to indices into copy.texts, so the copy no longer
// needs the history afterwards.
void CopyReadings(const History& h, long long since, ReadingsCopy& copy) {
    copy.first = HistoryFirstSeq(h);
    copy.newest = HistoryLastSeq(h);
    copy.dropped = h.handoverDropped;
    // A since below what is kept starts at the oldest record. Example: with first 100, since 40
    // gives from 100 and since 150 gives from 151. With newest 150, since 150 copies nothing.
    copy.from = since + 1 < copy.first ? copy.first : since + 1;
    copy.count = 0;
    copy.stride = h.stride;
    copy.records.clear();
    copy.texts.clear();
    std::unordered_map<int, int> copied;  // a text's id in the history: its index in the copy
    std::size_t textBytes = 0;
    if (copy.newest >= copy.from)
        copy.records.reserve(static_cast<std::size_t>(std::min<long long>(copy.newest - copy.from + 1, READINGS_PER_ANSWER)) *
                             static_cast<std::size_t>(h.stride));
    HistoryRecord record;
    for (long long seq = copy.from; seq <= copy.newest && copy.count < READINGS_PER_ANSWER; ++seq) {
        HistoryAt(h, seq, record);
        std::size_t adds = 0;
        for (int i = 0; i < record.count; ++i)
            if (record.kind[i] == ENTRY_TEXT && copied.count(record.textId[i]) == 0) adds += HistoryText(h, record.textId[i]).size();
        // Each character takes a byte of the answer at least: texts past the bound cannot be answered.
        if (copy.count > 0 && textBytes + adds > READINGS_BYTES_MAX) break;
        textBytes += adds;
        const unsigned char* bytes = HistoryBytesAt(h, seq);
        copy.records.insert(copy.records.end(), bytes, bytes + h.stride);
        // Points to the record just appended, so its text ids can be rewritten in place.
        unsigned char* kept = copy.records.data() + copy.records.size() - static_cast<std::size_t>(h.stride);
        for (int i = 0; i < record.count; ++i) {
            if (record.kind[i] != ENTRY_TEXT) continue;
            // emplace keeps an id's first index. A text seen in an earlier record reuses that
            // index instead of being copied again.
            const auto placed = copied.emplace(record.textId[i], static_cast<int>(copy.texts.size()));
            if (placed.second) copy.texts.push_back(HistoryText(h, record.textId[i]));
            HistoryRenumberText(kept, i, placed.first->second);
        }
        ++copy.count;
    }
}

// Formats the copied records into records and then builds head and tail. The head comes last
// because "last" must be the number of the last record actually written. A record that would push
// the records past READINGS_BYTES_MAX less the envelope stops the loop, except for the first one.
void AppendReadings(std::string& head, std::string& records, std::string& tail, const History& h, const ReadingsCopy& copy) {
    std::unique_ptr<RecordJsonStorage> storage(new RecordJsonStorage);
    HistoryRecord record;
    std::string one;
    long long last = copy.newest;  // none answered: where the history is
    for (int k = 0; k < copy.count; ++k) {
        // The copy is contiguous from copy.from, so record k is number from+k and lies at k*stride
        // in copy.records.
        const long long seq = copy.from + k;
        HistoryDecode(copy.records.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(copy.stride), record);
        const std::string* texts[LOG_PARAMETERS_MAX];
        for (int i = 0; i < record.count; ++i)
            texts[i] = record.kind[i] == ENTRY_TEXT ? &copy.texts[static_cast<std::size_t>(record.textId[i])] : nullptr;
        one.clear();
        if (k > 0) one += ',';
        // The sequence number first: {"seq":N,"time":...
        one += "{\"seq\":";
        AppendNumber(one, seq);
        one += ',';
        // The record's JSON opens with '{' at this offset. Erasing it merges its members into the
        // object that "seq" began. Example: {"seq":7, followed by {"time":...} becomes
        // {"seq":7,"time":...}.
        const std::size_t fields = one.size();
        AppendKeptRecordJson(one, h, record, texts, *storage);
        one.erase(fields, 1);  // the object's own brace
        if (k > 0 && records.size() + one.size() > READINGS_BYTES_MAX - READINGS_ENVELOPE_BYTES) break;
        records += one;
        last = seq;
    }
    head.clear();
    head += "{\"first\":";
    AppendNumber(head, copy.first);
    head += ",\"last\":";
    AppendNumber(head, last);
    head += ",\"newest\":";
    AppendNumber(head, copy.newest);
    // Records the server had no room for at the hand-over: never numbered, so a follower that
    // sees this grow knows readings are missing between the numbers.
    head += ",\"dropped\":";
    AppendNumber(head, copy.dropped);
    head += ",\"records\":[";
    tail = "]}\n";
}

// Copies the readings and then formats them into out, head first.
void AppendReadings(std::string& out, const History& h, long long since) {
    ReadingsCopy copy;
    CopyReadings(h, since, copy);
    std::string head, records, tail;
    AppendReadings(head, records, tail, h, copy);
    out += head;
    out += records;
    out += tail;
}

// Opens the /api/view object and leaves it open. AppendViewHead adds to it next, and
// AppendViewChart closes it, so the three must run in this order.
void AppendViewNow(std::string& out, long long nowMs) {
    out += "{\"now\":";
    AppendNumber(out, nowMs);
    out += ',';
}

// Lists every instrument. The name is written only when it is known and was read with result 0;
// otherwise it is null. The record is null until the instrument has a latest one.
void AppendViewHead(std::string& out, const History& h) {
    std::unique_ptr<RecordJsonStorage> storage(new RecordJsonStorage);
    out += "\"intervalMs\":";
    AppendNumber(out, h.intervalMs);
    out += ",\"port\":";
    AppendJsonText(out, h.port);
    out += ',';
    AppendTexts(out);
    out += ',';
    AppendColumns(out, h);
    out += ",\"instruments\":[";
    bool first = true;
    for (const Instrument& instrument : h.instruments) {
        if (!first) out += ',';
        first = false;
        out += "{\"address\":";
        AppendNumber(out, instrument.address);
        out += ",\"name\":";
        if (instrument.named && instrument.nameResult == 0)
            AppendJsonText(out, instrument.name);
        else
            out += "null";
        out += ",\"record\":";
        if (instrument.hasLatest)
            AppendLatestJson(out, h, instrument, *storage);
        else
            out += "null";
        out += '}';
    }
    out += "],";
}

void AppendView(std::string& out, const History& h, long long nowMs) {
    AppendViewNow(out, nowMs);
    AppendViewHead(out, h);
    HistorySpan span;
    HistorySpanOf(h, span);
    // AppendViewChart works on the span taken just before it, not on the history itself.
    AppendViewChart(out, h.rows, span);
}
