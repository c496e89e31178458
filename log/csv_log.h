// The CSV log of readings: a file appended to, or standard output. The file only ever holds
// whole rows of this run under its header, and nothing another program wrote is removed:
// - before anything is written, a file with another header, or with this header in the other
//   dialect or with the byte order mark added or missing, is refused (the caller makes it a
//   usage error), and a last row cut short (a crash, a full disk) is cut off;
// - a row that could not be written whole is cut off again, and the next row tries again, so
//   the log resumes when there is room; the first failure and the resumption are said on
//   standard error, and the rows lost are counted;
// - what another program wrote into the file meanwhile (rows appended, the file rewritten in
//   place) is kept as it is: a last row of its own with no line end gets one, so this run's
//   next row starts a line of its own; the first time is said on standard error.
#pragma once

#include <string>

#include "log/csv.h"
#include "log/parameter.h"
#include "log/taken.h"
#include "platform/clock.h"
#include "platform/file.h"

enum class CsvOpening {
    Ready,
    CannotOpen,        // the file cannot be opened or read
    InUse,             // another program writes it
    ColumnsDiffer,     // the file holds another header: it is left as it was
    OtherDialect,      // the file holds these columns in the other dialect: left as it was too
    MarkDiffers,       // these columns with the byte order mark added or missing (a re-save)
    SeparatorDiffers,  // these columns with the other dialect's separator
};

struct CsvLog {
    bool open;               // a log was asked for
    bool toStandardOutput;   // "-"
    LogFile file;
    std::string path;        // as the user gave it (UTF-8)
    CsvDialect dialect;
    std::string header;      // this run's header line, with its CRLF (and the byte order mark)
    bool headerPresent;      // the file already holds the header
    long long wholeSize;     // the file's size as this run last left it, with whole rows only
    std::string failedPart;  // what a failed write left and could not be cut off then
    long long failedEnd;     // the file's size that failed write left
    bool otherWriterSaid;    // another program's writing has been said
    long long rowsLost;      // rows not written
    bool failing;            // the latest write failed; its failure has been said
    bool outputClosed;       // nobody reads the CSV any more: the run must end
    int error;               // the system's error of the latest failure
};

// The header for these parameters: time,address, then a value and a result column each; in the
// decimal-comma dialect after the byte order mark, which a file in it starts with.
std::string CsvHeaderLine(const ParameterRow* rows, int count, CsvDialect dialect);

// Opens path for appending ("-": standard output) with this run's header, checking and
// repairing an existing file as above. Nothing is written yet.
CsvOpening CsvOpen(CsvLog& log, const char* path, const std::string& header, CsvDialect dialect);

// One row (the header first, when the file has none yet).
void CsvRow(CsvLog& log, const LocalTime& time, int address, const Taken* taken, int count);

// Closes the log and says how many rows were lost. True when every row was written.
bool CsvClose(CsvLog& log);
