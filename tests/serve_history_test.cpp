// The server's memory of a watch: bounded to a day or 1,000,000 records, answers bounded per
// request, device and port texts escaped in JSON and in Prometheus's labels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "log/log_time.h"
#include "serve/answers.h"
#include "serve/history.h"
#include "serve/server.h"

namespace {

ParameterRow Row(const char* column, int z, int r) {
    ParameterRow row{};
    row.z = z;
    row.r = r;
    std::snprintf(row.column, sizeof row.column, "%s", column);
    std::snprintf(row.label, sizeof row.label, "%s", column);
    std::snprintf(row.caption, sizeof row.caption, "%s:\r\n", column);
    return row;
}

const ParameterRow kRows[] = {Row("emf", 0x10, 0x10), Row("name", 0, 0)};

LocalTime TimeAt(long long utcMs) {
    const CivilTime c = CivilFromMs(utcMs + 3 * MS_PER_HOUR);
    return LocalTime{c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond, 180};
}

// A reading of both parameters by one instrument: a value (or a failure) and a text.
void Take(History& h, int address, long long utcMs, float value, int result, const char* text) {
    static Taken taken[2];
    taken[0] = Taken{};
    taken[0].result = result;
    taken[0].hasValue = result == 0;
    taken[0].value = value;
    taken[0].exchangeNs = 30000000;
    taken[1] = Taken{};
    taken[1].hasText = true;
    std::snprintf(taken[1].text, sizeof taken[1].text, "%s", text);
    std::unique_ptr<Entry> entry(new Entry);
    EntryFromRecord(*entry, Record{RecordKind::Readings, TimeAt(utcMs), "x", address, kRows, taken, 2});
    HistoryTake(h, *entry);
}

constexpr long long kStart = 1797000000000LL;

}  // namespace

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
        EXPECT_EQ(c.records, HistoryLastSeq(h));
        EXPECT_EQ(c.kept, HistoryLastSeq(h) - HistoryFirstSeq(h) + 1) << c.records;
        HistoryRecord oldest;
        HistoryAt(h, HistoryFirstSeq(h), oldest);
        EXPECT_EQ(kStart + (c.records - c.kept) * c.stepMs, oldest.utcMs);
        EXPECT_EQ(static_cast<float>(c.records - c.kept), oldest.value[0]);
        EXPECT_EQ(1u, h.texts.size()) << "one text kept once";
    }
}

TEST(ServeHistory, ReadingsAnswersAreBoundedAndFollowTheSequence) {
    History h;
    HistoryStart(h, "x", kRows, 2, 1000);
    for (int k = 0; k < 1500; ++k) Take(h, 1 + k % 3, kStart + k * 1000, 7.25f, 0, "n");
    struct {
        long long since;
        long long first, last;  // the records answered
    } const cases[] = {{0, 1, 1000}, {999, 1000, 1500}, {1499, 1500, 1500}, {1500, 0, -1}, {99999, 0, -1}};
    for (const auto& c : cases) {
        std::string out;
        AppendReadings(out, h, c.since);
        EXPECT_EQ(0u, out.find("{\"first\":1,\"last\":1500,\"dropped\":0,\"records\":[")) << out.substr(0, 80);
        if (c.last < c.first) {
            EXPECT_EQ("{\"first\":1,\"last\":1500,\"dropped\":0,\"records\":[]}\n", out);
            continue;
        }
        EXPECT_NE(std::string::npos, out.find("[{\"seq\":" + std::to_string(c.first) + ",\"time\":")) << c.since;
        EXPECT_NE(std::string::npos, out.find("{\"seq\":" + std::to_string(c.last) + ",")) << c.since;
        EXPECT_EQ(std::string::npos, out.find("{\"seq\":" + std::to_string(c.last + 1) + ",")) << c.since;
    }
}

// A device's text in JSON, and the port's name in Prometheus's labels, can hold anything.
TEST(ServeHistory, TextsEscaped) {
    History h;
    HistoryStart(h, "/dev/a\"b\\c\nd\xff", kRows, 2, 1000);
    Take(h, 5, kStart, 1.5f, 0, "<b>\"q\"\\\x01");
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
    for (const auto& c : cases) {
        ServeAddress address{};
        EXPECT_EQ(c.ok, ParseServeAddress(c.text, address)) << c.text;
        if (!c.ok) continue;
        EXPECT_STREQ(c.host, address.host) << c.text;
        EXPECT_EQ(c.port, address.port) << c.text;
    }
}
