// The threaded side of --serve without a server: the hand-over between the watch's thread and
// the keeper, and the store's answers asked for by many threads while records come in. The
// test command also runs these built with ThreadSanitizer (scripts/run-tests).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/log_time.h"
#include "serve/handover.h"
#include "serve/history.h"
#include "serve/store.h"

namespace {

using Clock = std::chrono::steady_clock;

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
constexpr long long kStart = 1797000000000LL;

LocalTime TimeAt(long long utcMs) {
    const CivilTime c = CivilFromMs(utcMs + 3 * MS_PER_HOUR);
    return LocalTime{c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond, 180};
}

// A record of both parameters: the value k and the text "k<k>" (a record of its own per call,
// so that threads may each make theirs).
struct Made {
    Taken taken[2];
    Record record;
};

std::unique_ptr<Made> MakeRecord(int address, long long k, const std::string& text = "") {
    std::unique_ptr<Made> m(new Made());
    m->taken[0].hasValue = true;
    m->taken[0].value = static_cast<double>(k);
    m->taken[0].exchangeNs = 1000000;
    m->taken[1].hasText = true;
    std::snprintf(m->taken[1].text, sizeof m->taken[1].text, "%s", text.empty() ? ("k" + std::to_string(k)).c_str() : text.c_str());
    m->record = Record{RecordKind::Readings, TimeAt(kStart + k), "x", address, kRows, m->taken, 2};
    return m;
}

std::string Whole(const Answer& answer) {
    std::string text;
    for (const SharedText& part : answer.parts) text += *part;
    return text;
}

// Waits (polling, 10 s at most) until wanted() holds.
template <typename Wanted>
bool WaitFor(Wanted wanted) {
    for (const Clock::time_point start = Clock::now(); Clock::now() - start < std::chrono::seconds(10);
         std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        if (wanted()) return true;
    return wanted();
}

}  // namespace

// Full after HANDOVER_ENTRIES records (the next counted as dropped), or after its texts' room;
// the entries come out in the order they went in, and there is room again.
TEST(ServeHandover, FullAndInOrder) {
    std::unique_ptr<Handover> h(new Handover);
    History history;
    HistoryStart(history, "x", kRows, 2, 1000);
    for (long long k = 0; k < HANDOVER_ENTRIES; ++k) ASSERT_TRUE(HandoverPut(*h, MakeRecord(1, k)->record)) << k;
    EXPECT_FALSE(HandoverPut(*h, MakeRecord(1, 512)->record));
    EXPECT_EQ(1, h->dropped.load());
    EXPECT_EQ(HANDOVER_ENTRIES, HandoverDrain(*h, history));
    EXPECT_EQ(1, history.handoverDropped);
    ASSERT_EQ(static_cast<long long>(HANDOVER_ENTRIES), HistoryLastSeq(history));
    for (long long seq = 1; seq <= HistoryLastSeq(history); ++seq) {
        HistoryRecord record;
        HistoryAt(history, seq, record);
        EXPECT_EQ(static_cast<float>(seq - 1), record.value[0]);
        EXPECT_EQ("k" + std::to_string(seq - 1), HistoryText(history, record.textId[1]));
    }
    EXPECT_TRUE(HandoverPut(*h, MakeRecord(1, 513)->record)) << "room again";
    EXPECT_EQ(1u, HandoverDrain(*h, history));

    // Texts of the longest: as many records as their texts' room holds, then dropped.
    h.reset(new Handover);
    const std::string longest(READING_TEXT_SIZE - 5, 'z');
    const unsigned fit = HANDOVER_TEXT_BYTES / static_cast<unsigned>(longest.size());
    for (unsigned k = 0; k < fit; ++k) ASSERT_TRUE(HandoverPut(*h, MakeRecord(2, k, longest)->record)) << k;
    EXPECT_FALSE(HandoverPut(*h, MakeRecord(2, fit, longest)->record));
    EXPECT_EQ(1, h->dropped.load());
    EXPECT_EQ(fit, HandoverDrain(*h, history));
    EXPECT_TRUE(HandoverPut(*h, MakeRecord(2, fit + 1, longest)->record)) << "room again";
}

// The watch's thread writes as fast as it can while the keeper's drains: every record either
// comes out whole and in order, or is counted as dropped.
TEST(ServeHandover, AWriterAndAReaderAtOnce) {
    constexpr long long kRecords = 30000;
    std::unique_ptr<Handover> h(new Handover);
    History history;
    HistoryStart(history, "x", kRows, 2, 1000);
    std::vector<std::unique_ptr<Made>> records;
    for (long long k = 0; k < kRecords; ++k) records.push_back(MakeRecord(1 + k % 3, k, k % 7 == 0 ? std::string(900, 'a' + k % 26) : ""));
    std::atomic<bool> done{false};
    long long put = 0;
    std::thread writer([&] {
        for (const std::unique_ptr<Made>& m : records) put += HandoverPut(*h, m->record) ? 1 : 0;
        done = true;
    });
    while (!done) {
        HandoverDrain(*h, history);
        std::this_thread::yield();
    }
    writer.join();
    HandoverDrain(*h, history);
    EXPECT_EQ(put, HistoryLastSeq(history));
    EXPECT_EQ(kRecords, put + h->dropped.load());
    EXPECT_GT(put, 0);
    float before = -1;
    for (long long seq = HistoryFirstSeq(history); seq <= HistoryLastSeq(history); ++seq) {
        HistoryRecord record;
        HistoryAt(history, seq, record);
        const long long k = static_cast<long long>(record.value[0]);
        EXPECT_LT(before, record.value[0]) << seq;
        before = record.value[0];
        EXPECT_EQ(1 + k % 3, record.address);
        EXPECT_EQ(k % 7 == 0 ? std::string(900, 'a' + k % 26) : "k" + std::to_string(k), HistoryText(history, record.textId[1]))
            << seq;
    }
}

// Many threads ask for the view, the latest records, the metrics and the records after a number
// while the watch's thread hands records over: every answer whole, a follower gets every record
// once and in order, and the chart is built no more often than it falls due.
TEST(ServeStore, ManyClientsWhileRecordsComeIn) {
    Store* store = StoreStart("x", kRows, 2, 10);
    constexpr long long kCycles = 300;
    std::atomic<bool> written{false};
    std::thread watch([&] {
        const long long linesLost[3] = {0, -1, -1};
        for (long long c = 0; c < kCycles; ++c) {
            for (int address = 1; address <= 3; ++address) StoreTake(*store, MakeRecord(address, c * 3 + address - 1)->record);
            StoreCycleEnd(*store, linesLost);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        written = true;
    });
    std::atomic<int> bad{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i)
        clients.emplace_back([&, i] {
            for (long long n = 0; !written || n < 20; ++n) {
                if (i % 3 == 0) {
                    Answer view;
                    StoreView(*store, 1000 + n, view);
                    const std::string text = Whole(view);
                    const std::string now = "{\"now\":" + std::to_string(1000 + n) + ",\"intervalMs\":10,";
                    if (text.compare(0, now.size(), now) != 0 || text.find(",\"seq\":") == std::string::npos ||
                        text.compare(text.size() - 2, 2, "}\n") != 0)
                        ++bad;
                } else if (i % 3 == 1) {
                    const std::string latest = *StoreLatest(*store);
                    if (latest.front() != '[' || latest.compare(latest.size() - 2, 2, "]\n") != 0) ++bad;
                } else {
                    const std::string metrics = *StoreMetrics(*store);
                    if (metrics.find("\ntrivelon_history_records ") == std::string::npos) ++bad;
                }
            }
        });
    // A follower: asks on from each answer's "last".
    long long since = 0, expected = 1, newest = -1, dropped = -1;
    bool inOrder = true;
    const auto follow = [&] {
        Answer answer;
        StoreReadings(*store, since, answer);
        const std::string text = Whole(answer);
        for (size_t at = text.find("{\"seq\":"); at != std::string::npos; at = text.find("{\"seq\":", at + 1))
            inOrder = inOrder && std::atoll(text.c_str() + at + 7) == expected++;
        since = std::atoll(text.c_str() + text.find("\"last\":") + 7);
        newest = std::atoll(text.c_str() + text.find("\"newest\":") + 9);
        dropped = std::atoll(text.c_str() + text.find("\"dropped\":") + 10);
    };
    while (!written) {
        follow();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    watch.join();
    for (auto& client : clients) client.join();
    EXPECT_TRUE(WaitFor([&] {
        follow();
        return newest + dropped == kCycles * 3 && since == newest;
    })) << "newest " << newest << ", dropped " << dropped << ", followed to " << since;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(newest + 1, expected) << "every record once";
    EXPECT_EQ(0, bad.load());
    long long due = 0, built = 0;
    StoreChartCounts(*store, due, built);
    EXPECT_LE(built, due + 1) << "the chart built more often than it fell due";
    EXPECT_GE(built, 1);
    EXPECT_TRUE(StoreStop(store, 10000));
}

// With no new records, every client gets the same texts (built once); the view's "now" is each
// answer's own. New records: new texts.
TEST(ServeStore, SharedUntilNewRecords) {
    Store* store = StoreStart("x", kRows, 2, 1000);
    const long long linesLost[3] = {-1, -1, -1};
    for (int address = 1; address <= 3; ++address) StoreTake(*store, MakeRecord(address, address)->record);
    StoreCycleEnd(*store, linesLost);
    const auto chartDue = [&] {
        long long due = 0, built = 0;
        StoreChartCounts(*store, due, built);
        return due;
    };
    ASSERT_TRUE(WaitFor([&] { return chartDue() >= 1; }));
    Answer first, second;
    StoreView(*store, 111, first);
    StoreView(*store, 222, second);
    ASSERT_EQ(3u, first.parts.size());
    EXPECT_EQ("{\"now\":111,", *first.parts[0]);
    EXPECT_EQ("{\"now\":222,", *second.parts[0]);
    EXPECT_EQ(first.parts[1], second.parts[1]) << "the head built again";
    EXPECT_EQ(first.parts[2], second.parts[2]) << "the chart built again";
    EXPECT_NE(std::string::npos, first.parts[2]->find("\"seq\":3,\"chart\":{")) << *first.parts[2];
    const SharedText latest = StoreLatest(*store), metrics = StoreMetrics(*store);
    EXPECT_EQ(latest, StoreLatest(*store));
    EXPECT_EQ(metrics, StoreMetrics(*store));
    EXPECT_NE(std::string::npos, latest->find("\"address\":3,"));

    StoreTake(*store, MakeRecord(2, 9)->record);
    StoreCycleEnd(*store, linesLost);
    EXPECT_TRUE(WaitFor([&] { return StoreLatest(*store) != latest; }));
    EXPECT_NE(metrics, StoreMetrics(*store));
    EXPECT_TRUE(WaitFor([&] {
        Answer view;
        StoreView(*store, 333, view);
        return view.parts[2]->find("\"seq\":4,") != std::string::npos;
    }));
    EXPECT_TRUE(StoreStop(store, 10000));
}
