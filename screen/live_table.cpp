#include "screen/live_table.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "console/code_pages.h"
#include "console/output.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

// The alternate screen, the cursor hidden, no line wrapped at the right margin.
constexpr char ENTER[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[H\x1b[2J";
// Back: wrapping, the cursor, the terminal's own screen (with its cursor where it was).
constexpr char RESTORE[] = "\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr long long SECOND_NS = 1000000000LL;

long long SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Escape(LiveTable& live, const char* ascii) {
    if (live.mode == OutputMode::Utf16) {
        for (; *ascii != '\0'; ++ascii) live.units.push_back(static_cast<char16_t>(*ascii));
    } else {
        live.bytes.append(ascii);
    }
}

// A code page 866 terminal's byte for a character ('?' for one it lacks).
char Cp866Byte(char16_t c) {
    if (c < 0x80) return static_cast<char>(c);
    if (c >= 0x410 && c < 0x440) return static_cast<char>(0x80 + (c - 0x410));  // А..п
    if (c >= 0x440 && c < 0x450) return static_cast<char>(0xE0 + (c - 0x440));  // р..я
    const int b = Cp866FromUnicode(c);
    return static_cast<char>(b < 0 ? '?' : b);
}

void Cells(LiveTable& live, const char16_t* cells, int count) {
    const bool unicode = live.mode == OutputMode::Utf8 || live.mode == OutputMode::Utf16;
    for (int i = 0; i < count; ++i) {
        // The one sign of the texts that code page 866 and the other sets lack.
        const char16_t c = cells[i] == 0x2014 && !unicode ? u'-' : cells[i];
        switch (live.mode) {
            case OutputMode::Utf16: live.units.push_back(c); break;
            case OutputMode::Raw: live.bytes.push_back(Cp866Byte(c)); break;
            case OutputMode::Utf8:
            case OutputMode::Charset: {
                char utf8[3];
                live.bytes.append(utf8, static_cast<std::size_t>(EncodeUtf8(c, utf8)));
                break;
            }
        }
    }
}

// One write for the whole draw: no half-drawn table ever shows.
void Flush(LiveTable& live) {
    if (live.writeTo != nullptr) {
        live.writeTo(live.writeContext, live.bytes.data(), static_cast<int>(live.bytes.size()));
    } else if (live.mode == OutputMode::Utf16) {
        if (!live.units.empty()) WriteStreamUtf16(live.stream, live.units.data(), static_cast<int>(live.units.size()));
    } else if (!live.bytes.empty()) {
        // Text for a terminal in another character set goes through its conversion; the
        // escape sequences are ASCII and pass unchanged.
        WriteStreamText(live.stream, live.bytes.data(), static_cast<int>(live.bytes.size()));
    }
    live.bytes.clear();
    live.units.clear();
}

const char16_t* LineCells(const TableLines& lines, int i) { return lines.cells.data() + static_cast<std::size_t>(i) * TABLE_WIDTH_MAX; }

bool SameLine(const TableLines& a, const TableLines& b, int i) {
    const int length = a.length[static_cast<std::size_t>(i)];
    return length == b.length[static_cast<std::size_t>(i)] &&
           std::memcmp(LineCells(a, i), LineCells(b, i), static_cast<std::size_t>(length) * sizeof(char16_t)) == 0;
}

void Compose(LiveTable& live, int rows) {
    const TableClock clock{SteadyNow(), live.nextCycleNs};
    ComposeTable(live.table, clock, live.columns, rows, live.glyphs, live.lines);
}

void FitToScreen(LiveTable& live) {
    int columns = 0, rows = 0;
    if (ScreenSize(live.stream, columns, rows)) {
        live.columns = columns;
        live.rows = rows;
    }
}

void Redraw(LiveTable& live, bool whole) {
    // Stopped (Ctrl+Z) and continued: the terminal was given back; it is taken again.
    if (TakeScreenContinued()) {
        Escape(live, ENTER);
        FitToScreen(live);
        live.shown.count = 0;
        whole = true;
    }
    Compose(live, live.rows);
    LiveTableDraw(live, whole);
}

// The screen changed its size: everything again, from a clean screen.
void Refit(LiveTable& live) {
    FitToScreen(live);
    live.clearFirst = true;
    Redraw(live, true);
}

void Take(void* self, const Record& record) {
    LiveTable& live = *static_cast<LiveTable*>(self);
    if (record.kind == RecordKind::Found) {
        TableNoteName(live.table, record);
        return;
    }
    if (!live.open) return;
    TableTake(live.table, record, SteadyNow());
    live.nextCycleNs = -1;
    Redraw(live, false);  // the instrument's row as soon as it is read
}

void CycleEnd(void* self) {
    LiveTable& live = *static_cast<LiveTable*>(self);
    if (!live.open || !live.table.cycleOpen) return;
    // Drawn whole once a cycle: whatever else reached the screen (a message on standard
    // error) is drawn over.
    Redraw(live, true);
    TableCycleEnd(live.table, TableRowsShown(live.table, live.rows));
}

bool Ended(void*) { return false; }

const char* LogName(LogFormat format) {
    switch (format) {
        case LogFormat::Csv:
        case LogFormat::CsvDecimalComma: return "CSV";
        case LogFormat::JsonLines: return "JSON Lines";
        case LogFormat::LineProtocol: return "InfluxDB";
    }
    return "";
}

}  // namespace

Sink LiveTableSink(LiveTable& live) { return Sink{&live, Take, CycleEnd, Ended}; }

bool LiveTableStart(LiveTable& live, const int* addresses, int count, const ParameterRow* rows, int rowCount,
                    const char* port, long long intervalNs, const Sinks& sinks) {
    live.open = false;
    if (!OutputStreamOf(live.stream)) return false;
    live.mode = StreamMode(live.stream);
    if (!OpenScreen(live.stream, RESTORE, static_cast<int>(sizeof RESTORE - 1))) return false;
    // Eighths of a block where the terminal's characters have them (UTF-8, a Windows console);
    // code page 866 and the other sets get ASCII.
    live.glyphs = live.mode == OutputMode::Utf8 || live.mode == OutputMode::Utf16 ? TrendGlyphs::Blocks
                                                                                : TrendGlyphs::Ascii;
    TableStart(live.table, addresses, count, rows, rowCount, port, intervalNs);
    live.table.logCount = 0;
    for (int i = 0; i < sinks.count && live.table.logCount < TABLE_LOGS_MAX; ++i) {
        const FileLog* log = SinkFileLog(sinks.sink[i]);
        if (log == nullptr) continue;
        live.table.logs[live.table.logCount++] = TableLog{LogName(log->format), &log->file.linesLost};
    }
    live.columns = 80;
    live.rows = 24;
    FitToScreen(live);
    live.bytes.reserve(16384);
    live.units.reserve(16384);
    live.shown.count = 0;
    live.nextCycleNs = -1;
    live.open = true;
    Escape(live, ENTER);
    live.clearFirst = false;
    Redraw(live, true);
    return true;
}

bool LiveTableWait(LiveTable& live, long long whenNs) {
    live.nextCycleNs = whenNs;
    if (TakeScreenResize())  // during the cycle
        Refit(live);
    else
        Redraw(live, false);
    for (;;) {
        // Woken each second, for the count down and the ages.
        // The next whole second before the cycle's start, so the count changes on time.
        const long long left = whenNs - SteadyNow();
        const long long tick = left > 0 ? whenNs - (left - 1) / SECOND_NS * SECOND_NS : whenNs;
        const Waited waited = WaitUntilKeyOrResize(tick);
        if (waited == Waited::KeyOrStop) return true;
        if (waited == Waited::Resized || TakeScreenResize()) {
            TakeScreenResize();
            Refit(live);
            continue;
        }
        if (SteadyNow() >= whenNs) return false;
        Redraw(live, false);
    }
}

void LiveTableEnd(LiveTable& live) {
    if (!live.open) return;
    live.nextCycleNs = -2;
    Escape(live, RESTORE);
    // The last table on the terminal's own screen, below what was there, as plain lines.
    FitToScreen(live);
    Compose(live, 0);
    for (int i = 0; i < live.lines.count; ++i) {
        Cells(live, LineCells(live.lines, i), live.lines.length[static_cast<std::size_t>(i)]);
        Escape(live, "\r\n");
    }
    Flush(live);
    CloseScreen();
    live.open = false;
}

void LiveTableDraw(LiveTable& live, bool whole) {
    if (live.clearFirst) {
        Escape(live, "\x1b[H\x1b[2J");
        live.shown.count = 0;
        live.clearFirst = false;
    }
    char position[32];
    for (int i = 0; i < live.lines.count; ++i) {
        if (!whole && i < live.shown.count && SameLine(live.lines, live.shown, i)) continue;
        std::snprintf(position, sizeof position, "\x1b[%d;1H", i + 1);
        Escape(live, position);
        const int length = live.lines.length[static_cast<std::size_t>(i)];
        Cells(live, LineCells(live.lines, i), length);
        if (length < live.columns) Escape(live, "\x1b[K");  // a full line needs none, and would lose its last cell
    }
    for (int i = live.lines.count; i < live.shown.count; ++i) {
        std::snprintf(position, sizeof position, "\x1b[%d;1H\x1b[K", i + 1);
        Escape(live, position);
    }
    Flush(live);
    // What the screen holds now.
    const int count = live.lines.count;
    if (static_cast<int>(live.shown.length.size()) < count) {
        live.shown.length.resize(static_cast<std::size_t>(count));
        live.shown.cells.resize(static_cast<std::size_t>(count) * TABLE_WIDTH_MAX);
    }
    for (int i = 0; i < count; ++i) {
        const int length = live.lines.length[static_cast<std::size_t>(i)];
        live.shown.length[static_cast<std::size_t>(i)] = length;
        std::memcpy(live.shown.cells.data() + static_cast<std::size_t>(i) * TABLE_WIDTH_MAX, LineCells(live.lines, i),
                    static_cast<std::size_t>(length) * sizeof(char16_t));
    }
    live.shown.count = count;
}
