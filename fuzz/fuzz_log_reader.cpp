// The log reader from any bytes, in pieces of any size: every row it gives keeps the log's
// rules (an address, result codes in range, no value beside a failure, lines that only grow),
// every problem has its line; and whatever it reads, the two passes of --plot and the SVG
// they write go through without fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "log/log_reader.h"
#include "plot/plot.h"
#include "plot/plot_layout.h"

namespace {

// The fuzz input served as a log source: `data` and `size` cover the bytes after the first, `at`
// is the read position, and `chunk` caps how many bytes a single read may hand out.
struct Memory {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
    std::size_t chunk;
};

// Hands out the smallest of what remains, `chunk` and `count`, then advances `at`; once `at`
// reaches `size` it returns 0. For example, size 10 with chunk 4 gives reads of 4, 4 and 2, then
// 0. The int& argument is never touched.
int ReadMemory(void* context, char* bytes, int count, int&) {
    Memory& m = *static_cast<Memory*>(context);
    std::size_t n = m.size - m.at;
    if (n > m.chunk) n = m.chunk;
    if (n > static_cast<std::size_t>(count)) n = static_cast<std::size_t>(count);
    std::memcpy(bytes, m.data + m.at, n);
    m.at += n;
    return static_cast<int>(n);
}

// Aborting makes the fuzzer record the input as a crash whenever a rule is broken.
void Check(bool condition) {
    if (!condition) std::abort();
}

// Resetting `at` lets the same bytes feed the second pass from the beginning; without the reset
// that pass would see only an empty source.
bool Start(LogReader& reader, Memory& memory, LogError& error) {
    memory.at = 0;
    return LogReaderStart(reader, LogSource{&memory, ReadMemory}, error);
}

// Every reported problem must name a line of 1 or more and a column in the reader's range, and its
// text must end within its own buffer.
void CheckError(const LogError& e) {
    Check(e.line >= 1);
    Check(e.column >= LOG_COLUMN_ADDRESS && e.column < LOG_PARAMETERS_MAX);
    Check(std::memchr(e.text, '\0', sizeof e.text) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses the size of the reader's pieces: 1 to 256 bytes.
    if (size == 0) return 0;
    // A first byte of 0 feeds the reader one byte at a time, and 255 feeds it 256 bytes at a time.
    Memory memory{data + 1, size - 1, 0, static_cast<std::size_t>(data[0]) + 1};
    // Static, so these objects outlive each call and are reused by the next input.
    static LogReader reader;
    static LogRow row;
    static PlotSurvey survey;
    static Plot plot;
    LogError error{};
    if (!Start(reader, memory, error)) {
        CheckError(error);
        return 0;
    }
    Check(reader.header.count >= 1 && reader.header.count <= LOG_PARAMETERS_MAX);
    PlotSurveyStart(survey);
    long long previous = 1;
    for (;;) {
        const LogStep step = LogReaderNext(reader, row, error);
        if (step == LogStep::Failed) {
            CheckError(error);
            // A failure must come after the last row that was given.
            Check(error.line > previous);
            return 0;
        }
        if (step == LogStep::End) break;
        Check(row.line > previous);
        previous = row.line;
        Check(row.address >= 0 && row.address <= 255);
        for (int i = 0; i < reader.header.count; ++i) {
            const LogCell& cell = row.cells[i];
            Check(cell.result >= 0 && cell.result <= LOG_RESULT_MAX);
            if (cell.result != 0) Check(cell.kind == LogValue::None);
            if (reader.header.columns[i].text)
                Check(cell.kind != LogValue::Number);
            else if (cell.result == 0)
                Check(cell.kind == LogValue::Number);
        }
        // When the survey refuses a row, the input ends here without the plot pass.
        if (!PlotSurveyRow(survey, row)) return 0;
    }
    // A cut line of 0 stands for none; any other cut must lie after the last row.
    Check(reader.cutLine == 0 || reader.cutLine > previous);
    if (survey.rows == 0) return 0;

    // The second pass rereads the same bytes from the start and must give at least as many rows as
    // the survey counted.
    Check(Start(reader, memory, error));
    PlotStart(plot, reader.header, survey);
    for (long long rows = 0; rows < survey.rows; ++rows) {
        Check(LogReaderNext(reader, row, error) == LogStep::Row);
        PlotAddRow(plot, row);
    }
    for (const PlotSeries& s : plot.series) {
        // Within a series, numbers, non-numbers and failures together cannot exceed the surveyed
        // rows.
        Check(s.numbers + s.notNumbers + s.failures <= survey.rows);
        for (int c = 0; c < PLOT_COLUMNS; ++c) {
            // Only bins flagged as filled carry bounds to check.
            if ((s.flags[c] & BIN_FILLED) == 0) continue;
            const PlotBin& b = s.bins[c];
            Check(std::isfinite(b.low) && std::isfinite(b.high) && b.low <= b.first && b.first <= b.high &&
                  b.low <= b.last && b.last <= b.high);
        }
    }
    // The sink only counts the bytes it is given and always returns true, so writing never stops
    // because of the sink.
    std::size_t written = 0;
    const SvgSink sink{&written, [](void* context, const char*, int count) {
                           *static_cast<std::size_t*>(context) += static_cast<std::size_t>(count);
                           return true;
                       }};
    Check(PlotWriteSvg(plot, "fuzz.csv", sink));
    Check(written > 0);
    return 0;
}
