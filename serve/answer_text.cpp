/*
 * Formats numbers, texts and kept history records as JSON for the server's answers.
 * AppendKeptRecordJson copies a HistoryRecord's readings into the caller's Taken array and turns
 * its UTC milliseconds and offset into a local civil time. It then passes both to the JSON Lines
 * writer, reusing the storage's line buffer, and drops the writer's final LF so that objects can
 * be joined inside an array.
 */
#include "serve/answer_text.h"

#include <cmath>
#include <cstring>

#include "log/csv.h"
#include "log/json_lines.h"
#include "log/log_time.h"
#include "plot/svg.h"

// The rule that decides text columns: z below 0x10 and r zero.
bool IsTextParameter(const ParameterRow& row) { return row.z < 0x10 && row.r == 0; }

void AppendNumber(std::string& out, long long value) { out += std::to_string(value); }

void AppendJsonText(std::string& out, const std::string& utf8) { AppendJsonString(out, utf8.data(), utf8.size()); }

void AppendJsonFloat(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // FormatShortestFloat writes the shortest digits into a buffer of SHORTEST_FLOAT_SIZE bytes.
    char text[SHORTEST_FLOAT_SIZE];
    FormatShortestFloat(value, text);
    out += text;
}

std::string Utf8(const char* win1251) { return Win1251ToUtf8(win1251); }

void AppendKeptRecordJson(std::string& out, const History& h, const HistoryRecord& record,
                          const std::string* const texts[], RecordJsonStorage& storage) {
    // The text buffer is emptied for every reading, so a number never carries the text of an
    // earlier record that used the same slot.
    for (int i = 0; i < record.count; ++i) {
        Taken& t = storage.taken[i];
        t.result = record.result[i];
        t.hasValue = record.kind[i] == ENTRY_NUMBER;
        t.value = record.value[i];
        t.hasText = record.kind[i] == ENTRY_TEXT;
        t.text[0] = '\0';
        if (t.hasText) {
            const std::string& text = *texts[i];  // at most READING_TEXT_SIZE - 1 characters, as taken
            // Capped at one byte short of the buffer so that the NUL always fits: a 20-character
            // text in a 16-byte buffer keeps 15.
            const std::size_t length = text.size() < sizeof t.text ? text.size() : sizeof t.text - 1;
            std::memcpy(t.text, text.data(), length);
            t.text[length] = '\0';
        }
    }
    // Local time is UTC plus the offset in minutes: an offset of 180 gives a civil time three
    // hours ahead of UTC.
    const CivilTime civil = CivilFromMs(record.utcMs + record.offsetMinutes * MS_PER_MINUTE);
    const LocalTime time{civil.year,   civil.month,  civil.day, civil.hour, civil.minute, civil.second,
                         civil.millisecond, record.offsetMinutes};
    // Cleared, not replaced, so the string's capacity is reused from record to record.
    storage.line.clear();
    AppendJsonRecord(storage.line,
                     Record{RecordKind::Readings, time, h.port.c_str(), record.address, h.rows.data(), storage.taken, record.count});
    // Drops the LF the writer ends each line with, so the caller can separate objects with commas.
    if (!storage.line.empty() && storage.line.back() == '\n') storage.line.pop_back();
    out += storage.line;
}
