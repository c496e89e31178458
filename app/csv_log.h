// The CSV log of readings: a file appended to, or standard output. The file only ever holds
// whole rows under this run's header:
// - before anything is written, a file with another header is refused (the caller makes it a
//   usage error), and a last row cut short (a crash, a full disk) is cut off;
// - a row that could not be written whole is cut off again, and the next row tries again, so
//   the log resumes when there is room; the first failure and the resumption are said on
//   standard error, and the rows lost are counted.
#pragma once

#include <string>

#include "app/parameters.h"
#include "app/session.h"
#include "console/csv.h"
#include "platform/clock.h"
#include "platform/file.h"

enum class CsvOpening {
    Ready,
    CannotOpen,     // the file cannot be opened or read
    InUse,          // another program writes it
    ColumnsDiffer,  // the file holds another header: it is left as it was
    OtherDialect,   // the file holds these columns in the other dialect: left as it was too
};

struct CsvLog {
    bool open;               // a log was asked for
    bool toStandardOutput;   // "-"
    LogFile file;
    std::string path;        // as the user gave it (UTF-8)
    CsvDialect dialect;
    std::string header;      // this run's header line, with its CRLF (and the byte order mark)
    bool headerPresent;      // the file already holds the header
    long long wholeSize;     // the size of the file's whole rows
    long rowsLost;           // rows not written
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
