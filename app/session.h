// What every mode that talks to an instrument shares: the link pointed at the user's port,
// the lines that name the port, the search, and each reading taken (log/taken.h) before the
// report consumes it.
#pragma once

#include "app/command_line.h"
#include "link/instrument_link.h"
#include "log/taken.h"

// Points the link at the user's port, with the user's reply window.
void PointLink(InstrumentLink& link, const CommandLine& line);

// The port as the user knows it: its number, or the path or address as given.
void PrintPort(const PortChoice& port);

// Asks every address for its name until one answers; a dot for each that does not.
// Returns the address, or -1, also when a stop is requested (only a watch defers signals).
int Search(InstrumentLink& link);

// "Прибор номер N в последовательном порту P": the line that introduces an instrument asked
// for by its address.
void PrintInstrumentLine(int address, const PortChoice& port);

// One exchange for parameter (z, r), its outcome kept in taken (taken.reading is left for
// the report). Returns the exchange's result.
int ReadParameter(InstrumentLink& link, int address, int z, int r, Taken& taken);

// True when every reading holds only port errors: the port is missing, not the instrument.
bool AllPortErrors(const Taken* taken, int count);
