// The CSV log of readings: a file appended to, or standard output, written in whole rows by
// log/line_file.h. What is the CSV's own: its header, checked before anything is written (a
// file with another header, or with this header in the other dialect or with the byte order
// mark added or missing, is refused and left as it was: the caller makes it a usage error), and
// the row of a record.
#pragma once

#include <string>

#include "log/csv.h"
#include "log/line_file.h"
#include "log/parameter.h"
#include "log/record.h"

enum class CsvOpening {
    Ready,
    CannotOpen,        // the file cannot be opened or read
    InUse,             // another program writes it
    ColumnsDiffer,     // the file holds another header: it is left as it was
    OtherDialect,      // the file holds these columns in the other dialect: left as it was too
    MarkDiffers,       // these columns with the byte order mark added or missing (a re-save)
    SeparatorDiffers,  // these columns with the other dialect's separator
};

// The header for these parameters: time,address, then a value and a result column each; in the
// decimal-comma dialect after the byte order mark, which a file in it starts with.
std::string CsvHeaderLine(const ParameterRow* rows, int count, CsvDialect dialect);

// Opens path for appending ("-": standard output) with this run's header, checking and
// repairing an existing file as above. Nothing is written yet.
CsvOpening CsvOpen(LineFile& log, const char* path, const std::string& header, CsvDialect dialect);

// Appends the record's row with its CRLF: the time, the address, then each parameter's value
// (empty when it failed) and result. A record of another kind than readings has no row.
void AppendCsvRecord(std::string& row, const Record& record, CsvDialect dialect);
