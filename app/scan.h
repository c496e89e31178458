// The whole bus: every address asked for its name.
#pragma once

#include "app/command_line.h"
#include "link/instrument_link.h"
#include "log/sinks.h"

// Every address asked for its name, each instrument that answers (also with an error code)
// reported and put in found, and handed to sinks when given (--scan); returns how many. The
// scan's output.
int ScanBus(InstrumentLink& link, const CommandLine& line, int* found, Sinks* sinks = nullptr);
