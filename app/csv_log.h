// The CSV log of readings: a file appended to (its header only when new or empty), or
// standard output. Each row is written whole and handed to the system before the next
// reading, so a run that is killed leaves only complete rows.
#pragma once

#include <cstdio>

#include "app/parameters.h"
#include "app/session.h"
#include "platform/clock.h"
#include "platform/terminal.h"

struct CsvLog {
    std::FILE* file;  // nullptr: standard output
    bool open;
};

// Opens path for appending ("-": standard output). False when it cannot be opened.
bool CsvOpen(CsvLog& log, const char* path);

// time,address, then a value and a result column for each parameter.
void CsvHeader(CsvLog& log, const ParameterRow* rows, int count);

void CsvRow(CsvLog& log, const LocalTime& time, int address, const Taken* taken, int count);

void CsvClose(CsvLog& log);
