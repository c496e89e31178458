// The server's memory of a watch: bounded to a day, 1,000,000 records or 48 MiB with its texts,
// answers bounded per request (in records and in bytes), device and port texts escaped in JSON
// and in Prometheus's labels, the histogram's buckets as Prometheus reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log/log_time.h"
#include "serve/answers.h"
#include "serve/handover.h"
#include "serve/history.h"
#include "serve/server.h"

namespace {

// Builds a parameter row whose column and label are both the given text and whose caption is that
// text followed by ":\r\n". snprintf cuts each to its array's size, so an overlong text is
// truncated, not overrun.
ParameterRow Row(const char* column, int z, int r) {
    ParameterRow row{};
    row.z = z;
    row.r = r;
    std::snprintf(row.column, sizeof row.column, "%s", column);
    std::snprintf(row.label, sizeof row.label, "%s", column);
    std::snprintf(row.caption, sizeof row.caption, "%s:\r\n", column);
    return row;
}

// The two parameters every record here has. Index 0 ("emf") carries the value and index 1 ("name")
// the text, and the tests read value[0], kind[1] and textId[1] accordingly.
const ParameterRow kRows[] = {Row("emf", 0x10, 0x10), Row("name", 0, 0)};

// Local time three hours ahead of UTC. CivilFromMs is given the shifted milliseconds, and the last
// field is 180, which equals those three hours counted in minutes (3 × 60).
LocalTime TimeAt(long long utcMs) {
    const CivilTime c = CivilFromMs(utcMs + 3 * MS_PER_HOUR);
    return LocalTime{c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond, 180};
}

// A reading of both parameters by one instrument: a value (or a failure) and a text.
void Take(History& h, int address, long long utcMs, float value, int result, const char* text,
          long long exchangeNs = 30000000) {
    // Static so the record built below points at storage that outlives this call. Each call resets
    // both entries, so only the latest reading is ever held here.
    static Taken taken[2];
    taken[0] = Taken{};
    taken[0].result = result;
    // Only a zero result carries a value. A nonzero result records a failure without one, and
    // TextsEscaped shows such a reading written as null.
    taken[0].hasValue = result == 0;
    taken[0].value = value;
    taken[0].exchangeNs = exchangeNs;
    taken[1] = Taken{};
    taken[1].hasText = true;
    std::snprintf(taken[1].text, sizeof taken[1].text, "%s", text);
    // Both parameters are always taken together, through the one-record call the server itself
    // uses.
    HistoryTakeRecord(h, Record{RecordKind::Readings, TimeAt(utcMs), "x", address, kRows, taken, 2});
}

// A fixed UTC start in milliseconds. Every test's times are offsets from it, so results do not
// depend on the clock.
constexpr long long kStart = 1797000000000LL;

}  // namespace

// Each case fills a fresh history at its step, then checks how many records were kept and which
// was oldest. For example, 90000 readings 1 s apart keep 86401, so the oldest is k = 90000 − 86401
// = 3599, at kStart + 3599000 with value 3599.
TEST(ServeHistory, KeepsADayOrAMillionRecords) {
    struct {
        long long records;
        long long stepMs;
        long long kept;
    } const cases[] = {
        {90000, 1000, 86401},        // 25 hours at 1 s: the last day, both ends included
        {1000100, 10, 1000000},      // 1,000,100 readings in under 3 hours: the last million
        {5, 1000, 5},
    };
    for (const auto& c : cases) {
        History h;
        HistoryStart(h, "x", kRows, 2, c.stepMs);
        for (long long k = 0; k < c.records; ++k) Take(h, 3, kStart + k * c.stepMs, static_cast<float>(k), 0, "pH-150");
        // Sequence numbers start at 1 and count every record taken, including those let go, so the
        // last equals the number taken.
        EXPECT_EQ(c.records, HistoryLastSeq(h));
        EXPECT_EQ(c.kept, HistoryLastSeq(h) - HistoryFirstSeq(h) + 1) << c.records;
        HistoryRecord oldest;
        HistoryAt(h, HistoryFirstSeq(h), oldest);
        // The oldest kept record is the one taken at k = records − kept, and its value is that k.
        EXPECT_EQ(kStart + (c.records - c.kept) * c.stepMs, oldest.utcMs);
        EXPECT_EQ(static_cast<float>(c.records - c.kept), oldest.value[0]);
        // Every reading used the same text, so it must be stored once however many records refer
        // to it.
        EXPECT_EQ(1u, HistoryTextCount(h)) << "one text kept once";
    }
}

namespace {

// The records a readings answer holds, by their numbers, and its "last".
struct Answered {
    std::vector<long long> seqs;
    long long last = -1;
};

// Reads the first "last" field and every record's "seq". Both keys, with their quotes and colon,
// are 7 characters, and atoll stops at the first non-digit. With no "last", a.last stays -1. Each
// search resumes one character past the previous match.
Answered Parse(const std::string& answer) {
    Answered a;
    const size_t last = answer.find("\"last\":");
    if (last != std::string::npos) a.last = std::atoll(answer.c_str() + last + 7);
    for (size_t at = answer.find("{\"seq\":"); at != std::string::npos; at = answer.find("{\"seq\":", at + 1))
        a.seqs.push_back(std::atoll(answer.c_str() + at + 7));
    return a;
}

}  // namespace

// Holds 1500 records with addresses cycling 1, 2, 3. A since of 0 yields at most 1000 records
// (1..1000, last 1000). Asking from 999 yields 1000..1500. Asking from the newest, or from beyond
// it as a restarted program would, yields no records, and "last" reports 1500 so the follower
// resumes there.
TEST(ServeHistory, ReadingsAnswersAreBoundedAndFollowTheSequence) {
    History h;
    HistoryStart(h, "x", kRows, 2, 1000);
    for (int k = 0; k < 1500; ++k) Take(h, 1 + k % 3, kStart + k * 1000, 7.25f, 0, "n");
    struct {
        long long since;
        long long first, last;  // the records answered
        long long lastField;    // where a follower asks on from
    } const cases[] = {{0, 1, 1000, 1000},  {999, 1000, 1500, 1500}, {1499, 1500, 1500, 1500},
                       {1500, 0, -1, 1500}, {99999, 0, -1, 1500}};  // the last: a program started again
    for (const auto& c : cases) {
        std::string out;
        AppendReadings(out, h, c.since);
        // The header always leads the answer. first stays 1 and dropped stays 0 because nothing
        // was let go.
        EXPECT_EQ(0u, out.find("{\"first\":1,\"last\":" + std::to_string(c.lastField) + ",\"newest\":1500,\"dropped\":0,\"records\":["))
            << out.substr(0, 80);
        const Answered a = Parse(out);
        // An empty answer is compared whole: header, an empty array and a newline.
        if (c.last < c.first) {
            EXPECT_EQ("{\"first\":1,\"last\":1500,\"newest\":1500,\"dropped\":0,\"records\":[]}\n", out);
            continue;
        }
        ASSERT_EQ(static_cast<size_t>(c.last - c.first + 1), a.seqs.size()) << c.since;
        EXPECT_EQ(c.first, a.seqs.front()) << c.since;
        EXPECT_EQ(c.last, a.seqs.back()) << c.since;
        // The array must open directly on the first answered record, its seq followed by its time.
        EXPECT_NE(std::string::npos, out.find("[{\"seq\":" + std::to_string(c.first) + ",\"time\":")) << c.since;
    }
}

namespace {

// A text as long as an instrument can send (1019 characters), told apart by its number.
std::string LongText(long long k, char fill = 'x') {
    // "t<k>-" padded with the fill character to 1019 characters. For example, k = 12 gives "t12-"
    // plus 1015 fill characters; the number keeps each text distinct.
    std::string text = "t" + std::to_string(k) + "-";
    text.resize(1019, fill);
    return text;
}

}  // namespace

// Answers cut by their size: a follower that asks on from each answer's "last" gets every
// record once, in order, its text whole, and no answer passes the bound.
TEST(ServeHistory, ReadingsBoundedInBytesFollowedWhole) {
    History h;
    HistoryStart(h, "x", kRows, 2, 1000);
    constexpr long long kRecords = 3000;
    for (long long k = 0; k < kRecords; ++k) Take(h, 1, kStart + k * 1000, 1.5f, 0, LongText(k + 1, '\x01').c_str());
    long long since = 0, expected = 1;
    int answers = 0;
    bool cutBySize = false;
    // Follows until the last record is answered. The 1000-answer cap ends the loop if the
    // follower's position ever stops advancing.
    while (since < kRecords && answers < 1000) {
        std::string out;
        AppendReadings(out, h, since);
        ++answers;
        EXPECT_LE(out.size(), READINGS_BYTES_MAX);
        const Answered a = Parse(out);
        ASSERT_FALSE(a.seqs.empty()) << since;
        // An answer with fewer than READINGS_PER_ANSWER records that does not end at the newest
        // record can only have been cut by its size.
        cutBySize = cutBySize || (a.seqs.size() < READINGS_PER_ANSWER && a.seqs.back() < kRecords);
        // expected carries over between answers, so a gap or a repeat across an answer boundary
        // fails here.
        for (const long long seq : a.seqs) EXPECT_EQ(expected++, seq);
        EXPECT_EQ(a.seqs.back(), a.last);
        // Its text whole: each of the 1019 characters, U+0001 escaped as JSON does.
        std::string escaped;
        for (const char c : LongText(a.last, '\x01')) escaped += c == '\x01' ? std::string("\\u0001") : std::string(1, c);
        // The answer must end on the last record's whole text and the closing of the array and
        // object. A record cut mid-text would fail this.
        EXPECT_NE(std::string::npos, out.find("\"name\":\"" + escaped + "\",\"name_result\":0}]}\n")) << a.last;
        since = a.last;
    }
    // expected is kRecords + 1 only when every record from 1 to 3000 was seen exactly once.
    EXPECT_EQ(kRecords + 1, expected);
    EXPECT_TRUE(cutBySize) << "no answer was cut by its size";
}

// Texts count in the history's bound: 66,000 different ones of 1019 characters (more than the
// bound holds) leave it within 48 MiB, older records let go, and every kept reading's text there.
TEST(ServeHistory, TextsKeptWithinTheBound) {
    // 66,000 distinct texts of 1019 characters come to 67,254,000 bytes, above HISTORY_BYTES_MAX's
    // 48 MiB (50,331,648), so older records must be let go to stay within it.
    History h;
    HistoryStart(h, "x", kRows, 2, 1000);
    constexpr long long kTexts = 66000;
    long long most = 0;
    for (long long k = 0; k < kTexts; ++k) {
        Take(h, 1, kStart + k * 1000, 2.5f, 0, LongText(k + 1).c_str());
        // The peak is checked after every take, not just at the end, so the bound must hold
        // throughout.
        most = std::max(most, HistoryBytes(h));
    }
    EXPECT_LE(most, HISTORY_BYTES_MAX);
    EXPECT_EQ(kTexts, HistoryLastSeq(h));
    EXPECT_GT(HistoryFirstSeq(h), 1) << "more than the bound holds, and nothing let go";
    // Each record has its own text, so kept texts must equal kept records one for one. A text kept
    // after its record went would raise the count.
    EXPECT_EQ(static_cast<size_t>(HistoryLastSeq(h) - HistoryFirstSeq(h) + 1), HistoryTextCount(h))
        << "a text kept after its last record went";
    // Seq k + 1 was taken with LongText(k + 1), so every kept record's text id must lead back to
    // LongText(seq).
    for (long long seq = HistoryFirstSeq(h); seq <= HistoryLastSeq(h); ++seq) {
        HistoryRecord record;
        HistoryAt(h, seq, record);
        ASSERT_EQ(ENTRY_TEXT, record.kind[1]) << seq;
        ASSERT_EQ(LongText(seq), HistoryText(h, record.textId[1])) << seq;
    }
    std::string out;
    // Asking from the second-newest record yields only the newest one.
    AppendReadings(out, h, kTexts - 1);
    EXPECT_NE(std::string::npos, out.find("\"name\":\"" + LongText(kTexts) + "\",\"name_result\":0}")) << out.substr(0, 200);
    std::string latest;
    AppendLatest(latest, h);
    EXPECT_NE(std::string::npos, latest.find("\"name\":\"" + LongText(kTexts) + "\",\"name_result\":0}"));
}

// An instrument's latest record keeps its text after its kept record went (a day later).
TEST(ServeHistory, ALatestRecordOutlivesItsKeptOne) {
    // Address 1 reads once. Address 2 then reads three times, more than HISTORY_SPAN_MS later,
    // which pushes seq 1 out of the day's span. Address 1's latest record, with its one-of-a-kind
    // text, must still be shown. That is why two texts stay: "one of a kind" for the latest and
    // "common" shared by three records.
    History h;
    HistoryStart(h, "x", kRows, 2, 1000);
    Take(h, 1, kStart, 1, 0, "one of a kind");
    for (int k = 0; k < 3; ++k) Take(h, 2, kStart + HISTORY_SPAN_MS + 1000 + k, 2, 0, "common");
    EXPECT_EQ(2, HistoryFirstSeq(h)) << "the day's bound";
    std::string latest;
    AppendLatest(latest, h);
    EXPECT_NE(std::string::npos, latest.find("\"address\":1,\"port\":\"x\",\"emf\":1,\"emf_result\":0,\"name\":\"one of a kind\""))
        << latest;
    EXPECT_EQ(2u, HistoryTextCount(h));
}

// A record of 32 texts of 1019 characters each, handed over and kept whole.
TEST(ServeHistory, ARecordOfTheLongestTextsKeptWhole) {
    // One row per parameter, named t0, t1 and so on. The Taken array is heap-allocated and
    // value-initialized by the trailing (). Each text is 1019 characters, filled with a letter
    // that cycles from a to z.
    std::vector<ParameterRow> rows;
    for (int i = 0; i < LOG_PARAMETERS_MAX; ++i) rows.push_back(Row(("t" + std::to_string(i)).c_str(), 0, 0));
    std::unique_ptr<Taken[]> taken(new Taken[LOG_PARAMETERS_MAX]());
    for (int i = 0; i < LOG_PARAMETERS_MAX; ++i) {
        taken[i].hasText = true;
        std::snprintf(taken[i].text, sizeof taken[i].text, "%s", LongText(i, static_cast<char>('a' + i % 26)).c_str());
    }
    const Record record{RecordKind::Readings, TimeAt(kStart), "x", 4, rows.data(), taken.get(), LOG_PARAMETERS_MAX};
    History h;
    HistoryStart(h, "x", rows.data(), LOG_PARAMETERS_MAX, 1000);
    // The record goes through the handover into the history, as the server passes records. The
    // drain must move exactly this one.
    std::unique_ptr<Handover> handover(new Handover);
    ASSERT_TRUE(HandoverPut(*handover, record));
    EXPECT_EQ(1u, HandoverDrain(*handover, h));
    std::string latest, readings;
    AppendLatest(latest, h);
    AppendReadings(readings, h, 0);
    // Each parameter's whole text must appear under its own name, both in the latest answer and in
    // the readings answer.
    for (int i = 0; i < LOG_PARAMETERS_MAX; ++i) {
        const std::string field = "\"t" + std::to_string(i) + "\":\"" + LongText(i, static_cast<char>('a' + i % 26)) + "\"";
        EXPECT_NE(std::string::npos, latest.find(field)) << i;
        EXPECT_NE(std::string::npos, readings.find(field)) << i;
    }
}

// Prometheus's buckets are cumulative and `le` inclusive: exact durations in nanoseconds.
TEST(ServeHistory, ExchangeDurationBuckets) {
    // Each case's durations become separate readings whose bucket counts are checked cumulatively.
    // For example, 50,000,000 ns is exactly 0.05 s and counts at le="0.05", while one nanosecond
    // more counts only from le="0.1". In the fourth case, 2.5 s exactly lands at le="2.5" (count
    // 2), and 2,500,000,001 ns only at +Inf (count 3).
    struct {
        std::vector<long long> ns;
        // le = 0.005 0.01 0.025 0.05 0.1 0.25 0.5 1 2.5 +Inf
        std::vector<long long> cumulative;
    } const cases[] = {
        {{30000000}, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
        {{50000000}, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
        {{50000001}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
        {{5000000, 2500000000, 2500000001}, {1, 1, 1, 1, 1, 1, 1, 1, 2, 3}},
        {{0, 25000000, 100000000, 999999999}, {1, 1, 2, 2, 3, 3, 3, 4, 4, 4}},
    };
    const char* const bounds[] = {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "+Inf"};
    for (const auto& c : cases) {
        History h;
        HistoryStart(h, "x", kRows, 2, 1000);
        // One reading per duration from address 9, 1 s apart. All succeed, so every duration is
        // counted.
        for (size_t k = 0; k < c.ns.size(); ++k) Take(h, 9, kStart + static_cast<long long>(k) * 1000, 1, 0, "n", c.ns[k]);
        std::string metrics;
        AppendMetrics(metrics, h);
        // The label prefix is left open so that le="…" and the closing brace can follow.
        const std::string labels = "{port=\"x\",address=\"9\",quantity=\"emf\"";
        for (int b = 0; b < 10; ++b) {
            const std::string line = "trivelon_exchange_duration_seconds_bucket" + labels + ",le=\"" + bounds[b] + "\"} " +
                                     std::to_string(c.cumulative[static_cast<size_t>(b)]) + "\n";
            EXPECT_NE(std::string::npos, metrics.find(line)) << c.ns[0] << ": " << line;
        }
        // The _count line must equal the number of readings, the same as the +Inf bucket.
        EXPECT_NE(std::string::npos,
                  metrics.find("trivelon_exchange_duration_seconds_count" + labels + "} " + std::to_string(c.ns.size()) + "\n"))
            << "+Inf and the count agree";
    }
}

// Only plain decimal digits are accepted, at most 18 of them. 999999999999999999 passes, while any
// 19-digit text fails, as do leading zeros beyond that count. Empty text, signs, spaces, trailing
// letters and hex are refused. since starts at -5 and is checked only when parsing succeeds.
TEST(ServeHistory, SinceAsAQueryGivesIt) {
    struct {
        const char* text;
        bool ok;
        long long since;
    } const cases[] = {
        {"0", true, 0}, {"42", true, 42}, {"999999999999999999", true, 999999999999999999LL},
        {"000000000000000007", true, 7}, {"1000000000000000000", false, 0}, {"9999999999999999999", false, 0},
        {"", false, 0}, {"-1", false, 0}, {"+1", false, 0}, {"1a", false, 0}, {" 1", false, 0}, {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        long long since = -5;
        EXPECT_EQ(c.ok, ParseSince(c.text, since)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.since, since) << c.text;
        }
    }
}

// A device's text in JSON, and the port's name in Prometheus's labels, can hold anything.
TEST(ServeHistory, TextsEscaped) {
    // The port name holds a quote, a backslash, a newline and the byte 0xFF, which is not valid
    // UTF-8. JSON must escape the first three and replace 0xFF with U+FFFD (EF BF BD).
    // Prometheus's label writes the newline as \n.
    History h;
    HistoryStart(h, "/dev/a\"b\\c\nd\xff", kRows, 2, 1000);
    Take(h, 5, kStart, 1.5f, 0, "<b>\"q\"\\\x01");
    // Address 6's reading fails with result 256. It is written as null and counted under outcome
    // no_reply. Its default 30 ms exchange still lands at le="0.05" but not at le="0.025".
    Take(h, 6, kStart, 0, 256, "x");
    std::string latest;
    AppendLatest(latest, h);
    EXPECT_NE(std::string::npos, latest.find("\"port\":\"/dev/a\\\"b\\\\c\\u000ad\xEF\xBF\xBD\"")) << latest;
    EXPECT_NE(std::string::npos, latest.find("\"name\":\"<b>\\\"q\\\"\\\\\\u0001\"")) << latest;
    EXPECT_NE(std::string::npos, latest.find("\"emf\":null,\"emf_result\":256")) << latest;
    std::string metrics;
    AppendMetrics(metrics, h);
    EXPECT_NE(std::string::npos,
              metrics.find("trivelon_reading_value{port=\"/dev/a\\\"b\\\\c\\nd\xEF\xBF\xBD\",address=\"5\",quantity=\"emf\"} 1.5\n"))
        << metrics;
    // The text parameter gets no reading_value gauge line.
    EXPECT_EQ(std::string::npos, metrics.find("trivelon_reading_value{port=\"/dev/a\\\"b\\\\c\\nd\xEF\xBF\xBD\",address=\"5\",quantity=\"name\"}"))
        << "a text is no gauge";
    EXPECT_NE(std::string::npos, metrics.find(",address=\"6\",quantity=\"emf\",outcome=\"no_reply\"} 1\n"));
    EXPECT_NE(std::string::npos, metrics.find(",address=\"6\",quantity=\"emf\",le=\"0.05\"} 1\n"));
    EXPECT_NE(std::string::npos, metrics.find(",address=\"6\",quantity=\"emf\",le=\"0.025\"} 0\n"));
}

TEST(ServeAddress, Forms) {
    struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } const cases[] = {
        {"8080", true, "127.0.0.1", 8080}, {"0", true, "127.0.0.1", 0}, {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"[::]:8080", true, "::", 8080}, {"[::1]:0", true, "::1", 0}, {"localhost:9", true, "localhost", 9},
        {"65535", true, "127.0.0.1", 65535}, {"65536", false, "", 0}, {"", false, "", 0}, {":80", false, "", 0},
        {"127.0.0.1:", false, "", 0}, {"::1:80", false, "", 0}, {"[::1]80", false, "", 0}, {"host:80", false, "", 0},
        {"256.1.1.1:80", false, "", 0}, {"1.2.3:80", false, "", 0}, {"01.2.3.4:80", false, "", 0}, {"80a", false, "", 0},
    };
    // A refused form is checked only for its result. The host and port are not looked at.
    for (const auto& c : cases) {
        ServeAddress address{};
        EXPECT_EQ(c.ok, ParseServeAddress(c.text, address)) << c.text;
        if (!c.ok) continue;
        EXPECT_STREQ(c.host, address.host) << c.text;
        EXPECT_EQ(c.port, address.port) << c.text;
    }
}
