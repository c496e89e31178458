// What the program does, one function a mode. Each returns true when everything asked for
// worked (exit status 0), false when something failed (1).
#pragma once

#include "app/command_line.h"
#include "log/sinks.h"

// The modes hand each record to the sinks (log/sinks.h: the logs asked for) and tell them when
// a cycle ends.

// The dialogue's work: the instrument found by the search (or at --address), its name and
// its parameters reported; a record for each instrument.
bool RunRead(const CommandLine& line, Sinks& sinks);

// Every address asked for its name; each instrument that answers is reported, and a record.
bool RunScan(const CommandLine& line, Sinks& sinks);

// The parameters read again and again on a schedule, until the count, a key or a signal, or
// until a sink's reader has gone.
bool RunWatch(const CommandLine& line, Sinks& sinks);
