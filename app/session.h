// What every mode that talks to an instrument shares: the link pointed at the user's port,
// the lines that name the port, the search, and each reading taken (app/taken.h) before the
// report consumes it.
#pragma once

#include "app/command_line.h"
#include "log/taken.h"
#include "link/instrument_link.h"

// Points the link at the user's port, with the user's reply window.
void PointLink(InstrumentLink& link, const CommandLine& line);

// The port as the user knows it: its number, or the path or address as given.
void PrintPort(const PortChoice& port);

// Asks every address for its name until one answers; a dot for each that does not.
// Returns the address, or -1, also when a stop is requested (only a watch defers signals).
int Search(InstrumentLink& link);

// The instrument to talk to, with the line that introduces it: the one at --address ("Прибор
// номер N в последовательном порту P"), or the first the search finds (the search line, its
// dots, "Обнаружен прибор номер N"). Returns its address, or -1 when the search found none.
int FindInstrument(InstrumentLink& link, const CommandLine& line);

// Every address asked for its name, each instrument that answers (also with an error code)
// reported and put in found; returns how many. The scan's output.
int ScanBus(InstrumentLink& link, const CommandLine& line, int* found);

// Several instruments were asked for: a list, or all a scan finds.
inline bool SeveralInstruments(const CommandLine& line) { return line.addressCount > 0 || line.allAddresses; }

// The instruments to talk to, in order, into addresses (INSTRUMENT_ADDRESSES of them), with the
// lines that introduce them: the one FindInstrument finds; the list of --address LIST; every one
// a scan finds (--address all, after the scan's output). Returns how many; 0 when none.
int FindInstruments(InstrumentLink& link, const CommandLine& line, int* addresses);

// "Прибор номер N в последовательном порту P": the line that introduces an instrument asked
// for by its address.
void PrintInstrumentLine(int address, const PortChoice& port);

// One exchange for parameter (z, r), its outcome kept in taken (taken.reading is left for
// the report). Returns the exchange's result.
int ReadParameter(InstrumentLink& link, int address, int z, int r, Taken& taken);

// True when every reading holds only port errors: the port is missing, not the instrument.
bool AllPortErrors(const Taken* taken, int count);
