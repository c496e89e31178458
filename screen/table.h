// The watch's table: one row per instrument with its latest values at the resolution a lab
// reads them, their trend and range since the start, the age of its last good reading, its
// failures and its last error, under a status line. Made as lines of characters (cells, one
// character a column); screen/live_table.h puts them on the terminal.
#pragma once

#include <vector>

#include "log/parameter.h"
#include "log/record.h"

constexpr int TABLE_TREND_LENGTH = 8;    // readings a trend shows
constexpr int TABLE_QUANTITIES_MAX = 32;
constexpr int TABLE_TEXT_MAX = 24;       // characters of a name or a text value kept
constexpr int TABLE_WIDTH_MAX = 512;     // cells of a line; a wider terminal shows this much
constexpr int TABLE_LOGS_MAX = 8;
constexpr int TABLE_HEAD_LINES = 2;      // the status line and the headings (and the note, when there is one)
constexpr int TABLE_NOTE_MAX = 511;      // bytes of the note kept

struct QuantityState {
    int result;  // the latest reading's result; -1 before the first
    bool hasValue;
    double value;
    char text[TABLE_TEXT_MAX + 1];  // a text value, code page 866
    bool ranged;                    // min and max hold finite readings
    double min, max;
    double trend[TABLE_TREND_LENGTH];  // the latest readings, oldest first
    bool trendValue[TABLE_TREND_LENGTH];  // false: a reading that failed or is not a finite number
    int trendCount;
};

struct InstrumentState {
    int address;
    QuantityState quantity[TABLE_QUANTITIES_MAX];
    bool everGood;          // every parameter was read in some cycle
    long long lastGoodNs;   // the latest such cycle's end (steady clock)
    long long failures;     // cycles with a reading that failed
    int lastError;          // the latest failure's code; 0 before any
};

// A log beside the table: how it is named in the status line and its lost lines.
struct TableLog {
    const char* name;
    const long long* linesLost;
};

struct Table {
    std::vector<InstrumentState> instruments;
    char names[256][TABLE_TEXT_MAX + 1];  // by address: the name a scan found (code page 866)
    ParameterRow quantities[TABLE_QUANTITIES_MAX];
    int quantityCount;
    char port[512];            // UTF-8, as the records name it
    long long intervalNs;
    long long cycle;           // cycles begun
    bool cycleOpen;            // a cycle's records are coming
    long long recordsTaken;    // readings records: the lines each log was given
    TableLog logs[TABLE_LOGS_MAX];
    int logCount;
    int firstShown;            // the first instrument shown when not all fit
    int valueWidth[TABLE_QUANTITIES_MAX];  // the columns only widen: rows stay aligned
    int failuresWidth;
    // The latest message said on standard error (a log's failure), code page 866, shown under
    // the status line; empty: none.
    char note[TABLE_NOTE_MAX + 1];
    bool keysWatched;          // a key ends the watch: the status line says so
    char page[96];             // the live page's address (--serve), ASCII; empty: none
};

// The table's lines, each a run of cells.
struct TableLines {
    std::vector<char16_t> cells;  // count × TABLE_WIDTH_MAX
    std::vector<int> length;
    int count;
};

// Sets the table up for these instruments and parameters; the names already noted are kept.
void TableStart(Table& table, const int* addresses, int count, const ParameterRow* rows, int rowCount,
                const char* port, long long intervalNs);

// Notes the name a scan found at an address (a Found record's reading).
void TableNoteName(Table& table, const Record& found);

// Takes an instrument's readings of a cycle; nowNs on the steady clock.
void TableTake(Table& table, const Record& readings, long long nowNs);

// The cycle's records are all there: the next page of rows comes into view when not all fit.
void TableCycleEnd(Table& table, int rowsShown);

// What the status line says of the time: the next cycle's start (steady clock), or reading.
struct TableClock {
    long long nowNs;
    long long nextCycleNs;  // -1: a cycle is being read; -2: the watch has ended
};

// The sparkline's characters: eight levels, lowest first.
enum class TrendGlyphs { Blocks, Ascii };

// Makes the lines: the status line, the headings and as many instruments as `rows` holds
// (all of them when rows is 0), each cut to `columns` cells.
void ComposeTable(Table& table, const TableClock& clock, int columns, int rows, TrendGlyphs glyphs, TableLines& lines);

// Sets the note under the status line (code page 866, `length` bytes); length 0 clears it.
void TableSetNote(Table& table, const char* cp866, int length);

// How many instrument rows a screen of `rows` lines shows.
int TableRowsShown(const Table& table, int rows);
