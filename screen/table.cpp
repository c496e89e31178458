/*
 * Builds the watch's table as lines of UTF-16 cells and keeps the per-instrument state behind it.
 * TableStart resets that state, TableNoteName stores scan names by address, TableTake folds each
 * readings record into its instrument, and TableCycleEnd closes the cycle and moves the page of
 * rows shown. ComposeTable then writes the status line, the optional note, the headings and the
 * visible rows through LineMaker. Value and failure columns only widen between TableStart calls,
 * so rows written in later cycles stay aligned with earlier ones.
 */
#include "screen/table.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "console/code_pages.h"
#include "console/report.h"
#include "console/texts.h"
#include "console/utf8.h"
#include "link/instrument_link.h"
#include "log/csv.h"

namespace {

// Eight block heights, lowest first, indexed by the level 0 to 7 that Trend computes.
constexpr char16_t BLOCKS[8] = {0x2581, 0x2582, 0x2583, 0x2584, 0x2585, 0x2586, 0x2587, 0x2588};
// Eight levels plus the terminating NUL, hence the size 9; same indices as BLOCKS.
constexpr char ASCII_LEVELS[9] = "_.-:=+*#";
constexpr long long SECOND_NS = 1000000000LL;

// A line being made: cells up to the line's limit, the rest dropped (a row too long is cut,
// never wrapped).
struct LineMaker {
    // Points at this line's run of TABLE_WIDTH_MAX cells in TableLines.
    char16_t* cells;
    // Counts every cell put, even past the limit, so padding computed from it keeps later columns
    // in the same place whether or not the line was cut.
    int length;
    int limit;

    void Put(char16_t c) {
        if (length < limit) cells[length] = c;
        ++length;
    }
    void Ascii(const char* text) {
        for (; *text != '\0'; ++text) Put(static_cast<unsigned char>(*text));
    }
    void Win1251(const char* text) {
        for (; *text != '\0'; ++text) {
            const unsigned char b = static_cast<unsigned char>(*text);
            if (b == '\r') continue;
            Put(b == '\n' ? u' ' : Win1251ToUnicode(b));  // a message's line break: one line here
        }
    }
    // Code page 866 from the instrument: control characters as spaces, as a line shows them.
    void Cp866(const char* text) {
        for (; *text != '\0'; ++text) {
            const unsigned char b = static_cast<unsigned char>(*text);
            Put(b < 0x20 || b == 0x7F ? u' ' : Cp866ToUnicode(b));
        }
    }
    // DecodeUtf8 advances i; controls, invalid sequences and characters outside the 16-bit range
    // (one cell holds one char16_t) show as '?'.
    void Utf8(const char* text) {
        const std::size_t size = std::strlen(text);
        for (std::size_t i = 0; i < size;) {
            const unsigned cp = DecodeUtf8(text, size, i);
            Put(cp < 0x20 || cp == 0x7F || cp > 0xFFFF || cp == UTF8_INVALID ? u'?' : static_cast<char16_t>(cp));
        }
    }
    void PadTo(int column) {
        while (length < column) Put(u' ');
    }
    // The cells actually stored, which is what ComposeTable records as the line's length.
    int End() const { return length < limit ? length : limit; }
};

// Code page 1251 has one byte per character, so the byte count is the cell count.
int Win1251Length(const char* text) { return static_cast<int>(std::strlen(text)); }

// The first TABLE_TEXT_MAX bytes of a text, NUL-terminated.
void Keep(char (&kept)[TABLE_TEXT_MAX + 1], const char* text) {
    // A longer text is cut at TABLE_TEXT_MAX bytes.
    int n = 0;
    for (; n < TABLE_TEXT_MAX && text[n] != '\0'; ++n) kept[n] = text[n];
    kept[n] = '\0';
}

// The z and r pair picks a known quantity; -1 tells ValueText to keep the shortest float text.
int DecimalsOf(const ParameterRow& row) {
    if (row.z == 0x10 && row.r == 0x10) return 1;  // EMF: 0.1 mV
    if (row.z == 0x10 && row.r == 0x30) return 3;  // pX/pH: 0.001
    if (row.z == 0xA0 && row.r == 0x20) return 1;  // temperature: 0.1 °C
    return -1;                                      // the shortest text that reads back the same
}

// The same pairs as DecimalsOf; any other row uses its own label.
const char* HeadingOf(const ParameterRow& row) {
    if (row.z == 0x10 && row.r == 0x10) return TABLE_EMF.c_str();
    if (row.z == 0x10 && row.r == 0x30) return TABLE_PX.c_str();
    if (row.z == 0xA0 && row.r == 0x20) return TABLE_TEMPERATURE.c_str();
    return row.label;
}

// A value at its quantity's resolution: the logs' text of it rounded half away from zero, as
// whoever reads the log would round it (123.45 is 123.5, not the float's 123.4499969), with
// no sign when every digit shown is zero. A value that is not finite, or too large for it,
// as the logs write it.
void ValueText(double value, int decimals, char (&text)[SHORTEST_FLOAT_SIZE]) {
    // Rounding works on this text's digits, not on the float. Example: 123.45 with 1 decimal keeps
    // "1234", sees next '5' and rounds to "123.5".
    FormatShortestFloat(static_cast<float>(value), text);
    if (decimals < 0 || !std::isfinite(value) || std::fabs(value) >= 1e9) return;
    // The digits up to the resolution, and the first one after it.
    char digits[SHORTEST_FLOAT_SIZE + 8];
    int count = 0, integerDigits = 0, fractionDigits = 0;
    char next = '0';
    const bool tiny = std::strchr(text, 'e') != nullptr;  // 1e-07: below every resolution
    for (const char* c = text; !tiny && *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') continue;
        // A digit is in the fraction when it comes after the decimal point.
        const bool fraction = std::strchr(text, '.') != nullptr && c > std::strchr(text, '.');
        if (!fraction) {
            digits[count++] = *c;
            ++integerDigits;
        } else if (fractionDigits < decimals) {
            digits[count++] = *c;
            ++fractionDigits;
        } else if (fractionDigits++ == decimals) {
            next = *c;
        }
    }
    // A tiny value leaves no digits here, so it becomes 0 padded to the resolution: 1e-07 with 1
    // decimal prints "0.0".
    if (integerDigits == 0) digits[count++] = '0', integerDigits = 1;
    while (fractionDigits < decimals) digits[count++] = '0', ++fractionDigits;
    // After padding, the integer digits plus exactly `decimals` fraction digits; 12 with 3
    // decimals is "12.000".
    count = integerDigits + decimals;
    if (next >= '5') {
        int i = count - 1;
        // Carries through trailing nines: 99.95 with 1 decimal turns "999" into "000", then takes
        // the else branch and becomes "100.0".
        for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {  // 99.95: one digit more
            std::memmove(digits + 1, digits, static_cast<std::size_t>(count));
            digits[0] = '1';
            ++count;
            ++integerDigits;
        }
    }
    bool zero = true;
    // All-zero digits drop the sign: -0.04 with 1 decimal prints "0.0", not "-0.0".
    for (int i = 0; i < count; ++i) zero = zero && digits[i] == '0';
    int n = 0;
    if (value < 0 && !zero) text[n++] = '-';
    // The bound keeps room for the point and the terminating NUL.
    for (int i = 0; i < count && n < SHORTEST_FLOAT_SIZE - 2; ++i) {
        if (i == integerDigits) text[n++] = '.';
        text[n++] = digits[i];
    }
    text[n] = '\0';
}

// Right-aligns by padding up to the field's end; a text wider than the field gets no padding and
// pushes the following columns right.
void Right(LineMaker& line, const char* ascii, int width) {
    line.PadTo(line.length + width - static_cast<int>(std::strlen(ascii)));
    line.Ascii(ascii);
}

void RightWin1251(LineMaker& line, const char* text, int width) {
    line.PadTo(line.length + width - Win1251Length(text));
    line.Win1251(text);
}

// How long ago: "7 с", "12 мин", "3 ч", "2 сут".
void AgeText(LineMaker& line, long long ns, int width) {
    // Negative ages show as 0. Seconds below 120, minutes below 2 h, hours below 2 days, then
    // days: 7199 s is 119 minutes, 7200 s is 2 hours.
    long long seconds = ns > 0 ? ns / SECOND_NS : 0;
    const char* unit = TABLE_SECONDS.c_str();
    if (seconds >= 2 * 86400) {
        seconds /= 86400;
        unit = TABLE_DAYS.c_str();
    } else if (seconds >= 2 * 3600) {
        seconds /= 3600;
        unit = TABLE_HOURS.c_str();
    } else if (seconds >= 120) {
        seconds /= 60;
        unit = TABLE_MINUTES.c_str();
    }
    char number[24];
    std::snprintf(number, sizeof number, "%lld", seconds);
    // Number and unit together fill the field; the unit's bytes count as cells.
    line.PadTo(line.length + width - static_cast<int>(std::strlen(number)) - Win1251Length(unit));
    line.Ascii(number);
    line.Win1251(unit);
}

// Seconds to the millisecond, without the zeros at the end: "10", "0.5".
void SecondsText(long long ns, char (&text)[32]) {
    // Rounds to the nearest millisecond: 1,500,000,000 ns is 1500 ms, printed "1.500" and trimmed
    // to "1.5". Whole seconds take the first branch: 10 s gives "10".
    const long long ms = (ns + 500000) / 1000000;
    if (ms % 1000 == 0) {
        std::snprintf(text, sizeof text, "%lld", ms / 1000);
        return;
    }
    std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
    // The fraction is not zero here, so trimming stops before reaching the point.
    char* end = text + std::strlen(text) - 1;
    while (*end == '0') *end-- = '\0';
}

// The cells a value column needs: 1 for the "-" of a failed reading, the formatted value, or the
// text value's bytes (code page 866, one byte a cell).
int ValueLength(const QuantityState& q, int decimals) {
    if (q.result != RESULT_OK) return 1;
    if (q.hasValue) {
        char text[SHORTEST_FLOAT_SIZE];
        ValueText(q.value, decimals, text);
        return static_cast<int>(std::strlen(text));
    }
    return static_cast<int>(std::strlen(q.text));
}

void Trend(LineMaker& line, const QuantityState& q, TrendGlyphs glyphs) {
    // low and high span only the finite readings, so a failed one cannot stretch the scale.
    double low = 0, high = 0;
    bool any = false;
    for (int i = 0; i < q.trendCount; ++i) {
        if (!q.trendValue[i]) continue;
        low = any && low < q.trend[i] ? low : q.trend[i];
        high = any && high > q.trend[i] ? high : q.trend[i];
        any = true;
    }
    // Left padding puts the newest reading at the right edge while the window is still filling.
    line.PadTo(line.length + TABLE_TREND_LENGTH - q.trendCount);  // the newest at the right
    for (int i = 0; i < q.trendCount; ++i) {
        if (!q.trendValue[i]) {
            line.Put(u' ');  // a failed reading: a gap, as the plot breaks its line there
            continue;
        }
        int level = 3;
        // Scales to levels 0 to 7: low 10, high 20, reading 15 gives 3.5, rounded to 4. When every
        // reading is equal, the guard skips the division and uses the middle level 3.
        if (high > low) level = static_cast<int>(std::lround((q.trend[i] - low) / (high - low) * 7));
        line.Put(glyphs == TrendGlyphs::Blocks ? BLOCKS[level] : static_cast<char16_t>(ASCII_LEVELS[level]));
    }
}

// Writes, in order, the port, the cycle count, the interval, the countdown or the reading state,
// each log's written and lost lines, the page address, the shown range and the quit hint.
void StatusLine(const Table& table, const TableClock& clock, int shown, LineMaker& line) {
    char number[32];
    line.Win1251(TABLE_PORT.c_str());
    line.Utf8(table.port);
    line.Ascii("  ");
    line.Win1251(TABLE_CYCLE.c_str());
    std::snprintf(number, sizeof number, "%lld", table.cycle);
    line.Ascii(number);
    line.Ascii("  ");
    // An interval of zero or less means cycles run back to back.
    if (table.intervalNs <= 0) {
        line.Win1251(TABLE_NO_PAUSE.c_str());
    } else {
        line.Win1251(TABLE_EVERY.c_str());
        SecondsText(table.intervalNs, number);
        line.Ascii(number);
        line.Win1251(TABLE_SECONDS.c_str());
    }
    if (clock.nextCycleNs == -1) {
        line.Win1251(TABLE_READING.c_str());
    } else if (clock.nextCycleNs >= 0 && table.intervalNs >= 2 * SECOND_NS) {  // a shorter wait is over before it is read
        const long long left = clock.nextCycleNs - clock.nowNs;
        line.Win1251(TABLE_NEXT_IN.c_str());
        // Rounds up, so 1.2 s left reads 2 and the count reaches 0 only when the time is up.
        std::snprintf(number, sizeof number, "%lld", left > 0 ? (left + SECOND_NS - 1) / SECOND_NS : 0);
        line.Ascii(number);
        line.Win1251(TABLE_SECONDS.c_str());
    }
    for (int i = 0; i < table.logCount; ++i) {
        // Read through the pointer at every compose, so the line shows the log's current count.
        const long long lost = *table.logs[i].linesLost;
        line.Ascii("  ");
        line.Ascii(table.logs[i].name);
        line.Win1251(TABLE_WRITTEN.c_str());
        // Written lines are the records taken minus those lost, never below 0.
        std::snprintf(number, sizeof number, "%lld", table.recordsTaken - lost > 0 ? table.recordsTaken - lost : 0);
        line.Ascii(number);
        line.Win1251(TABLE_NOT_WRITTEN.c_str());
        std::snprintf(number, sizeof number, "%lld", lost);
        line.Ascii(number);
    }
    if (table.page[0] != '\0') {  // the page's address, which the table's screen hides from the lines before it
        line.Ascii("  ");
        line.Win1251(TABLE_PAGE.c_str());
        line.Ascii(table.page);
    }
    const int count = static_cast<int>(table.instruments.size());
    if (shown > 0 && shown < count) {  // none: no range to say (a terminal of two lines)
        line.Ascii("  ");
        line.Win1251(TABLE_SHOWN.c_str());
        // One-based range: firstShown 10 with 10 rows shown reads "11-20".
        std::snprintf(number, sizeof number, "%d-%d", table.firstShown + 1, table.firstShown + shown);
        line.Ascii(number);
        line.Win1251(TABLE_OF.c_str());
        std::snprintf(number, sizeof number, "%d", count);
        line.Ascii(number);
    }
    // Not in the last table, left on the screen after the end, nor when no key is watched.
    if (table.keysWatched && clock.nextCycleNs != -2) {
        line.Ascii("  ");
        line.Win1251(TABLE_QUIT.c_str());
    }
}

// Each width matches its heading's length in code page 1251 bytes.
constexpr int ADDRESS_WIDTH = 5;  // "адрес"
constexpr int AGE_WIDTH = 8;      // "давность"
constexpr const char* GAP = "  ";

// The longest name held for any listed instrument, and at least the heading's width; 0 when no
// names are held, which removes the column.
int NameWidth(const Table& table) {
    int width = 0;
    for (const InstrumentState& instrument : table.instruments) {
        const int length = static_cast<int>(std::strlen(table.names[instrument.address]));
        width = length > width ? length : width;
    }
    if (width == 0) return 0;  // no names known: no column
    const int heading = Win1251Length(TABLE_NAME.c_str());
    return width > heading ? width : heading;
}

// Must match Row's gaps and widths column for column, or the headings drift from the data.
void Headings(const Table& table, int nameWidth, LineMaker& line) {
    RightWin1251(line, TABLE_ADDRESS.c_str(), ADDRESS_WIDTH);
    if (nameWidth > 0) {
        line.Ascii(GAP);
        const int start = line.length;
        line.Win1251(TABLE_NAME.c_str());
        line.PadTo(start + nameWidth);
    }
    line.Ascii(GAP);
    RightWin1251(line, TABLE_AGE.c_str(), AGE_WIDTH);
    line.Ascii(GAP);
    RightWin1251(line, TABLE_FAILURES.c_str(), table.failuresWidth);
    for (int q = 0; q < table.quantityCount; ++q) {
        line.Ascii(GAP);
        RightWin1251(line, HeadingOf(table.quantities[q]), table.valueWidth[q]);
        line.Ascii(" ");
        const int start = line.length;
        line.Win1251(TABLE_TREND.c_str());
        // The trend heading is padded to the sparkline's width so min and max start where they do
        // in the rows.
        line.PadTo(start + TABLE_TREND_LENGTH);
        line.Ascii(" ");
        RightWin1251(line, TABLE_MIN.c_str(), table.valueWidth[q]);
        line.Ascii(" ");
        RightWin1251(line, TABLE_MAX.c_str(), table.valueWidth[q]);
    }
    line.Ascii(GAP);
    line.Win1251(TABLE_LAST_ERROR.c_str());
}

void Row(const Table& table, const InstrumentState& instrument, const TableClock& clock, int nameWidth,
         TrendGlyphs glyphs, LineMaker& line) {
    char number[SHORTEST_FLOAT_SIZE];
    std::snprintf(number, sizeof number, "%d", instrument.address);
    Right(line, number, ADDRESS_WIDTH);
    if (nameWidth > 0) {
        line.Ascii(GAP);
        const int start = line.length;
        line.Cp866(table.names[instrument.address]);
        line.PadTo(start + nameWidth);
    }
    line.Ascii(GAP);
    // Before the first fully good cycle there is no age to show.
    if (instrument.everGood)
        AgeText(line, clock.nowNs - instrument.lastGoodNs, AGE_WIDTH);
    else
        Right(line, "-", AGE_WIDTH);
    line.Ascii(GAP);
    std::snprintf(number, sizeof number, "%lld", instrument.failures);
    Right(line, number, table.failuresWidth);
    for (int q = 0; q < table.quantityCount; ++q) {
        const QuantityState& state = instrument.quantity[q];
        const int decimals = DecimalsOf(table.quantities[q]);
        const int width = table.valueWidth[q];
        line.Ascii(GAP);
        if (state.result != RESULT_OK) {
            Right(line, "-", width);  // not read: the error column says why
        } else if (state.hasValue) {
            ValueText(state.value, decimals, number);
            Right(line, number, width);
        } else {
            // A text value is right-aligned like a number; its code page 866 bytes count as cells.
            line.PadTo(line.length + width - static_cast<int>(std::strlen(state.text)));
            line.Cp866(state.text);
        }
        line.Ascii(" ");
        Trend(line, state, glyphs);
        line.Ascii(" ");
        if (state.ranged) {
            ValueText(state.min, decimals, number);
            Right(line, number, width);
            line.Ascii(" ");
            ValueText(state.max, decimals, number);
            Right(line, number, width);
        } else {
            // Blank min and max fields keep the error column aligned.
            line.PadTo(line.length + 2 * width + 1);
        }
    }
    // lastError is not cleared by later good cycles, so this shows the latest failure's code.
    if (instrument.lastError != 0) {
        line.Ascii(GAP);
        line.Win1251(TEXT_ERROR.c_str());
        std::snprintf(number, sizeof number, "%d", instrument.lastError);
        line.Ascii(number);
        if (const char* message = ResultMessage(instrument.lastError)) line.Win1251(message);
    }
    // Trailing spaces (a message's no-break space, an empty range) are no part of the row.
    while (line.length > 0 && line.length <= line.limit && line.cells[line.length - 1] == u' ') --line.length;
}

// Replaces the latest result. The value counts only for a good reading, and a text only for a good
// reading that has one.
void TakeQuantity(QuantityState& q, const Taken& taken) {
    q.result = taken.result;
    q.hasValue = taken.result == RESULT_OK && taken.hasValue;
    q.value = taken.value;
    q.text[0] = '\0';
    if (taken.result == RESULT_OK && taken.hasText) Keep(q.text, taken.text);
    const bool finite = q.hasValue && std::isfinite(q.value);
    // Only finite values enter min and max; the first one sets both.
    if (finite) {
        q.min = q.ranged && q.min < q.value ? q.min : q.value;
        q.max = q.ranged && q.max > q.value ? q.max : q.value;
        q.ranged = true;
    }
    // A full window drops its oldest reading by shifting the rest down one place.
    if (q.trendCount == TABLE_TREND_LENGTH) {
        for (int i = 1; i < TABLE_TREND_LENGTH; ++i) {
            q.trend[i - 1] = q.trend[i];
            q.trendValue[i - 1] = q.trendValue[i];
        }
        --q.trendCount;
    }
    // The slot is always filled; trendValue marks it as a gap when the reading failed or is not
    // finite.
    q.trend[q.trendCount] = q.value;
    q.trendValue[q.trendCount] = finite;
    ++q.trendCount;
}

// The status line, the note when there is one, the headings.
int HeadLines(const Table& table) { return TABLE_HEAD_LINES + (table.note[0] != '\0' ? 1 : 0); }

}  // namespace

void TableStart(Table& table, const int* addresses, int count, const ParameterRow* rows, int rowCount,
                const char* port, long long intervalNs) {
    // Instrument state starts over; names are kept because they are indexed by address, not by
    // position.
    table.instruments.assign(static_cast<std::size_t>(count), InstrumentState{});
    table.page[0] = '\0';
    for (int k = 0; k < count; ++k) {
        table.instruments[static_cast<std::size_t>(k)].address = addresses[k];
        // -1 marks "not yet read", which Row shows as "-".
        for (QuantityState& q : table.instruments[static_cast<std::size_t>(k)].quantity) q.result = -1;
    }
    table.quantityCount = rowCount < TABLE_QUANTITIES_MAX ? rowCount : TABLE_QUANTITIES_MAX;
    for (int q = 0; q < table.quantityCount; ++q) {
        table.quantities[q] = rows[q];
        const int heading = Win1251Length(HeadingOf(rows[q]));
        // At least 4 cells, wide enough for the min and max headings over the same width.
        table.valueWidth[q] = heading > 4 ? heading : 4;  // "макс" over the range's columns
    }
    // A port longer than the buffer is cut.
    std::snprintf(table.port, sizeof table.port, "%s", port);
    table.intervalNs = intervalNs;
    table.cycle = 0;
    table.cycleOpen = false;
    table.recordsTaken = 0;
    table.firstShown = 0;
    // Widens later in TableTake as the failure counts gain digits.
    table.failuresWidth = Win1251Length(TABLE_FAILURES.c_str());
    table.note[0] = '\0';
}

void TableSetNote(Table& table, const char* cp866, int length) {
    // Clamps length to 0 through TABLE_NOTE_MAX and copies the bytes unchanged.
    if (length > TABLE_NOTE_MAX) length = TABLE_NOTE_MAX;
    if (length < 0) length = 0;
    std::memcpy(table.note, cp866, static_cast<std::size_t>(length));
    table.note[length] = '\0';
}

void TableNoteName(Table& table, const Record& found) {
    // Addresses outside 0 to 255 have no slot; a record with no reading is ignored.
    if (found.address < 0 || found.address > 255 || found.count < 1) return;
    const Taken& name = found.taken[0];
    char* kept = table.names[found.address];
    // Cleared first, so a scan that fails to read the name drops any name held before.
    kept[0] = '\0';
    if (name.result == RESULT_OK && name.hasText) Keep(table.names[found.address], name.text);
    // Control characters become spaces so a name cannot break its line.
    for (char* c = kept; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = ' ';
}

void TableTake(Table& table, const Record& readings, long long nowNs) {
    // The first record after TableCycleEnd opens a new cycle.
    if (!table.cycleOpen) {
        table.cycleOpen = true;
        ++table.cycle;
    }
    // Counted before the address lookup, so a record for an unlisted address still counts.
    ++table.recordsTaken;
    for (InstrumentState& instrument : table.instruments) {
        // Only the first instrument with this address takes the record; the return below ends the
        // search.
        if (instrument.address != readings.address) continue;
        // A record with no readings counts as a failed cycle.
        bool allRead = readings.count > 0;
        int firstError = 0;
        // Readings past quantityCount are ignored.
        for (int q = 0; q < readings.count && q < table.quantityCount; ++q) {
            TakeQuantity(instrument.quantity[q], readings.taken[q]);
            const int result = readings.taken[q].result;
            if (result != RESULT_OK && firstError == 0) firstError = result;
            allRead = allRead && result == RESULT_OK;
            const int length = ValueLength(instrument.quantity[q], DecimalsOf(table.quantities[q]));
            // Value columns widen to fit the new value and, below, the new min and max.
            if (length > table.valueWidth[q]) table.valueWidth[q] = length;
            if (instrument.quantity[q].ranged) {
                char text[SHORTEST_FLOAT_SIZE];
                for (const double v : {instrument.quantity[q].min, instrument.quantity[q].max}) {
                    ValueText(v, DecimalsOf(table.quantities[q]), text);
                    const int l = static_cast<int>(std::strlen(text));
                    if (l > table.valueWidth[q]) table.valueWidth[q] = l;
                }
            }
        }
        if (allRead) {
            instrument.everGood = true;
            instrument.lastGoodNs = nowNs;
        } else {
            ++instrument.failures;
            instrument.lastError = firstError;
            char number[24];
            // The failure count's digit count, so the column widens as 9 becomes 10.
            const int length = std::snprintf(number, sizeof number, "%lld", instrument.failures);
            if (length > table.failuresWidth) table.failuresWidth = length;
        }
        return;
    }
}

// Rows 0 means no height limit, so every instrument is shown. Example: 24 lines with a note leave
// 24 - 3 = 21 rows.
int TableRowsShown(const Table& table, int rows) {
    const int count = static_cast<int>(table.instruments.size());
    if (rows <= 0) return count;
    const int room = rows - HeadLines(table);
    if (room <= 0) return 0;
    return room < count ? room : count;
}

void TableCycleEnd(Table& table, int rowsShown) {
    table.cycleOpen = false;
    const int count = static_cast<int>(table.instruments.size());
    // When every instrument fits, or none does, paging starts over at the first.
    if (rowsShown <= 0 || rowsShown >= count) {
        table.firstShown = 0;
        return;
    }
    // Fewer lines than instruments: the next cycle shows the next page, and so on round.
    table.firstShown += rowsShown;
    // Wraps after the last page: 25 instruments, 10 rows each time: 0, 10, 20, then 0; the page at
    // 20 shows only 5.
    if (table.firstShown >= count) table.firstShown = 0;
}

void ComposeTable(Table& table, const TableClock& clock, int columns, int rows, TrendGlyphs glyphs, TableLines& lines) {
    // Never wider than a line's storage.
    const int limit = columns < TABLE_WIDTH_MAX ? columns : TABLE_WIDTH_MAX;
    const int count = static_cast<int>(table.instruments.size());
    int shown = TableRowsShown(table, rows);
    // Guards a firstShown left beyond a shorter instrument list.
    if (table.firstShown >= count) table.firstShown = 0;
    // The last page is shortened to the instruments left.
    if (table.firstShown + shown > count) shown = count - table.firstShown;
    const int head = HeadLines(table);
    // A screen shorter than the head lines gets only its first lines: status, then note.
    const int total = rows > 0 && rows < head ? rows : head + shown;
    lines.count = total;
    // The buffers only grow; each line sits at a fixed stride of TABLE_WIDTH_MAX cells.
    if (static_cast<int>(lines.length.size()) < total) {
        lines.length.resize(static_cast<std::size_t>(total));
        lines.cells.resize(static_cast<std::size_t>(total) * TABLE_WIDTH_MAX);
    }
    const int nameWidth = NameWidth(table);
    for (int i = 0; i < total; ++i) {
        LineMaker line{lines.cells.data() + static_cast<std::size_t>(i) * TABLE_WIDTH_MAX, 0, limit};
        if (i == 0)
            StatusLine(table, clock, shown, line);
        else if (i < head - 1)
            line.Cp866(table.note);
        else if (i == head - 1)
            Headings(table, nameWidth, line);
        else
            Row(table, table.instruments[static_cast<std::size_t>(table.firstShown + i - head)], clock,
                nameWidth, glyphs, line);
        lines.length[static_cast<std::size_t>(i)] = line.End();
    }
}
