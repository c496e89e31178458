// The watch's table on a terminal: drawn on the alternate screen, redrawn in place as the
// readings come, and left on the terminal's own screen at the end. Standard output that is no
// terminal (a pipe, a file), or one that cannot be drawn on, keeps the watch's lines.
//
// Why the alternate screen rather than drawing below the current line: the terminal's own
// screen, its scrollback and the cursor are given back untouched however the table was
// resized or scrolled meanwhile (a terminal reflows its own screen's lines when it is
// resized, which would tear a table drawn there), and the last table is then written once
// more below the lines before it, as plain lines, so the final values stay in view.
#pragma once

#include <string>

#include "log/sinks.h"
#include "platform/terminal.h"
#include "screen/table.h"

struct LiveTable {
    Table table;
    bool open;        // drawn on the screen
    Stream stream;
    OutputMode mode;
    TrendGlyphs glyphs;
    int columns, rows;
    TableLines lines;     // what is being drawn
    TableLines shown;     // what the screen holds
    bool clearFirst;      // the screen holds something else: cleared before the next draw
    long long nextCycleNs;  // the wait's end; -1 while a cycle is read
    std::string bytes;      // the draw, written at once
    std::u16string units;   // the same for a Windows console
    // Where the draw goes instead of the terminal (the benchmark); nullptr: the terminal.
    void (*writeTo)(void* context, const char* bytes, int count);
    void* writeContext;
};

// A sink that feeds the table; added before the instruments are found, it keeps the names a
// scan finds (--address all) for the table's rows.
Sink LiveTableSink(LiveTable& live);

// Opens the table on the terminal when the output is one that can be drawn on; false: the
// watch keeps to its lines. The logs among the sinks are shown in the status line.
bool LiveTableStart(LiveTable& live, const int* addresses, int count, const ParameterRow* rows, int rowCount,
                    const char* port, long long intervalNs, const Sinks& sinks);

// Waits until whenNs (steady clock) as WaitUntilOrKey does, keeping the status line's count
// down and the table fitted to the terminal's size; true at a key or a stop.
bool LiveTableWait(LiveTable& live, long long whenNs);

// Gives the terminal back (its own screen, the cursor) with the last table written on it.
void LiveTableEnd(LiveTable& live);

// The draw of the table's lines as the terminal receives it (escape sequences, cells in its
// character set), for what changed since the last draw; every line when `whole`. Exposed
// for the benchmark.
void LiveTableDraw(LiveTable& live, bool whole);
