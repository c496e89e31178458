// The program's own work on the exchange path, without the line: building a request,
// judging and decoding a reply, formatting a value, printing a report, a record's line in each
// log's format.
#include <benchmark/benchmark.h>

#include <cstring>

#include "console/format_value.h"
#include "console/output.h"
#include "console/report.h"
#include "link/instrument_link.h"
#include "log/csv_log.h"
#include "log/json_lines.h"
#include "log/line_protocol.h"
#include "screen/live_table.h"

namespace {

// The reply bytes are copied into a zeroed frame by BM_JudgeReply and judged against the parameter
// pair given in its capture below; JudgeReply decides what they mean.
const unsigned char kNumberReply[] = {0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x10, 0x00, 0x00, 0xC8, 0x41, 0x00, 0x4B};
const unsigned char kNameReply[] = {0x00, 0x01, 0x0E, 0x00, 0x10, 0x00, 0x00, 0x92, 0x90,
                                    0x88, 0x82, 0x85, 0x8B, 0x8E, 0x8D, 0x2D, 0x31, 0xD4};

// Output from PrintReport lands here instead of on a terminal; used counts the bytes held in the
// fixed buffer.
struct MemorySink {
    char bytes[8192];
    int used;
};

void ToMemory(void* context, const char* bytes, int count) {
    auto* sink = static_cast<MemorySink*>(context);
    // A write that would pass the buffer's end restarts at offset 0, so the sink wraps round
    // rather than grows however many iterations run.
    if (sink->used + count > static_cast<int>(sizeof sink->bytes)) sink->used = 0;
    std::memcpy(sink->bytes + sink->used, bytes, static_cast<size_t>(count));
    sink->used += count;
}

void BM_BuildRequest(benchmark::State& state) {
    unsigned char frame[LINK_FRAME_CAPACITY];
    int address = 0;
    for (auto _ : state) {
        // address++ & 0xFF walks addresses 0 to 255 and back to 0, so successive frames differ;
        // ClobberMemory keeps the frame writes from being dropped.
        benchmark::DoNotOptimize(BuildFrame(frame, address++ & 0xFF, OP_READ, 0x10, 0x10, nullptr, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildRequest);

void BM_JudgeReply(benchmark::State& state, const unsigned char* reply, size_t size, int z, int r) {
    // The frame is zero-filled beyond the reply's bytes, and the same frame is judged on every
    // iteration.
    unsigned char frame[LINK_FRAME_CAPACITY] = {};
    std::memcpy(frame, reply, size);
    Reading reading{};
    int length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(JudgeReply(frame, 1, z, r, reading, length));
        benchmark::ClobberMemory();
    }
}
// The two captures judge each reply against a different parameter pair: 0x10, 0x10 for the number
// and 0x00, 0x00 for the name.
BENCHMARK_CAPTURE(BM_JudgeReply, number, kNumberReply, sizeof kNumberReply, 0x10, 0x10);
BENCHMARK_CAPTURE(BM_JudgeReply, name, kNameReply, sizeof kNameReply, 0x00, 0x00);

void BM_FormatValue(benchmark::State& state, double value) {
    char text[FORMAT_VALUE_SIZE];
    for (auto _ : state) {
        // Hiding the input keeps the constant from being folded into FormatValue; hiding text
        // afterwards keeps the call from being discarded.
        benchmark::DoNotOptimize(value);
        FormatValue(value, text);
        benchmark::DoNotOptimize(text);
    }
}
// Two inputs are floats widened to double, as a single-precision reading would be, for example
// 7.3f as 7.300000190734863; the other two are the largest float and the smallest positive
// subnormal double.
BENCHMARK_CAPTURE(BM_FormatValue, fixed, static_cast<double>(7.3f));
BENCHMARK_CAPTURE(BM_FormatValue, exponential, static_cast<double>(0.05f));
BENCHMARK_CAPTURE(BM_FormatValue, largest_single, 3.4028234663852886e38);
BENCHMARK_CAPTURE(BM_FormatValue, smallest_double, 4.9406564584124654e-324);

void BM_PrintReport(benchmark::State& state) {
    static InstrumentLink link;
    static MemorySink sink;
    // One finished exchange, the request built here and the reply copied in, is set up once for
    // every PrintReport call to report on.
    link.txLength = BuildFrame(link.txFrame, 1, OP_READ, 0x10, 0x10, nullptr, 0);
    std::memcpy(link.rxFrame, kNumberReply, sizeof kNumberReply);
    link.rxLength = sizeof kNumberReply;
    SetOutputSink(&ToMemory, &sink);
    for (auto _ : state) {
        // Set inside the loop so each call starts from the same ready value, whatever the previous
        // call left.
        LastReading.valueReady = 1;
        LastReading.value = static_cast<double>(7.3f);
        benchmark::DoNotOptimize(PrintReport(link, 0));
    }
    // Output goes back to the default only after timing, so later benchmarks do not write into
    // this sink.
    SetOutputSink(nullptr, nullptr);
}
BENCHMARK(BM_PrintReport);

// A record of the three default parameters from one instrument, as a watch makes it: two values
// of up to eight digits and a failure.
void BM_Record(benchmark::State& state, void (*append)(std::string& line, const Record& record)) {
    static ParameterRow rows[3];
    static Taken taken[3];
    const char* columns[3] = {"emf", "px", "temperature"};
    for (int i = 0; i < 3; ++i) std::snprintf(rows[i].column, sizeof rows[i].column, "%s", columns[i]);
    taken[0].hasValue = true;
    taken[0].value = static_cast<double>(123.45678f);
    // The failure: no value, only a result.
    taken[1].result = RESULT_NO_REPLY;
    taken[2].hasValue = true;
    taken[2].value = static_cast<double>(0.05f);
    const Record record{RecordKind::Readings, {2026, 12, 12, 14, 35, 55, 123, 180}, "/dev/ttyUSB0", 12, rows, taken, 3};
    std::string line;
    for (auto _ : state) {
        // clear keeps the string's capacity, so after the first pass appending costs no
        // reallocation.
        line.clear();
        append(line, record);
        benchmark::DoNotOptimize(line.data());
    }
}
// Wraps AppendCsvRecord so that, with its dialect fixed, it matches the append signature.
void CsvRecord(std::string& line, const Record& record) { AppendCsvRecord(line, record, CsvDialect::Standard); }
BENCHMARK_CAPTURE(BM_Record, json_lines, AppendJsonRecord);
BENCHMARK_CAPTURE(BM_Record, line_protocol, AppendLineProtocol);
BENCHMARK_CAPTURE(BM_Record, csv, CsvRecord);

// One cycle of a watch's table on a UTF-8 terminal of 200 × 50: ten instruments of the three
// defaults, every value changed since the cycle before (one instrument failing), each row
// redrawn as it is read and the whole table written over itself at the cycle's end.
void ToNowhere(void* context, const char* /*bytes*/, int count) { *static_cast<long long*>(context) += count; }

void BM_TableCycle(benchmark::State& state) {
    static LiveTable live;
    static ParameterRow rows[3];
    const int z[3] = {0x10, 0x10, 0xA0}, r[3] = {0x10, 0x30, 0x20};
    for (int i = 0; i < 3; ++i) rows[i] = NamedParameter(z[i], r[i]);
    int addresses[10];
    for (int k = 0; k < 10; ++k) addresses[k] = k + 1;
    TableStart(live.table, addresses, 10, rows, 3, "/dev/ttyUSB0", 10000000000LL);
    long long written = 0;
    live.writeTo = ToNowhere;
    live.writeContext = &written;
    live.mode = OutputMode::Utf8;
    live.glyphs = TrendGlyphs::Blocks;
    live.columns = 200;
    live.rows = 50;
    live.nextCycleNs = -1;
    live.open = true;
    const Sink sink = LiveTableSink(live);
    static Taken taken[3];
    long long cycles = 0;
    for (auto _ : state) {
        for (int k = 0; k < 10; ++k) {
            for (int i = 0; i < 3; ++i) {
                // The fifth instrument's second parameter fails with result 4 on every cycle, and
                // it carries no value.
                taken[i].result = k == 4 && i == 1 ? 4 : 0;
                taken[i].hasValue = taken[i].result == 0;
                // For example i = 2, k = 3 and cycles = 5 give 200 + 3 + 1.85 = 204.85, rounded to
                // float; cycles % 17 moves every value each cycle, repeating after 17 cycles.
                taken[i].value = static_cast<double>(static_cast<float>(100 * i + k + 0.37 * static_cast<double>(cycles % 17)));
            }
            sink.take(sink.self, Record{RecordKind::Readings, {2026, 12, 12, 14, 35, 55, 123, 180}, "/dev/ttyUSB0",
                                        addresses[k], rows, taken, 3});
        }
        // The table is written over itself only after all ten rows have been taken.
        sink.cycleEnd(sink.self);
        ++cycles;
    }
    // Bytes counted by ToNowhere over all cycles, divided by the cycle count, give the terminal
    // output of one cycle.
    state.counters["bytes_per_cycle"] = static_cast<double>(written) / static_cast<double>(cycles);
}
BENCHMARK(BM_TableCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
