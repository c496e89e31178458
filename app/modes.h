// What the program does, one function a mode. Each returns true when everything asked for
// worked (exit status 0), false when something failed (1).
#pragma once

#include "app/command_line.h"
#include "log/csv_log.h"

// The dialogue's work: the instrument found by the search (or at --address), its name and
// its parameters reported; one CSV row when log is open.
bool RunRead(const CommandLine& line, CsvLog& log);

// Every address asked for its name; each instrument that answers is reported.
bool RunScan(const CommandLine& line);

// The parameters read again and again on a schedule, until the count, a key or a signal.
bool RunWatch(const CommandLine& line, CsvLog& log);
