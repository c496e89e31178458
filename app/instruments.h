// Which instruments a mode talks to, with the lines that introduce them: the one at --address,
// the one the search finds, a list, or every one a scan finds.
#pragma once

#include "app/command_line.h"
#include "link/instrument_link.h"
#include "log/sinks.h"

// The instrument to talk to, with the line that introduces it: the one at --address ("Прибор
// номер N в последовательном порту P"), or the first the search finds (the search line, its
// dots, "Обнаружен прибор номер N"). Returns its address, or -1 when the search found none.
int FindInstrument(InstrumentLink& link, const CommandLine& line);

// Several instruments were asked for: a list, or all a scan finds.
inline bool SeveralInstruments(const CommandLine& line) { return line.addressCount > 0 || line.allAddresses; }

// The instruments to talk to, in order, into addresses (INSTRUMENT_ADDRESSES of them), with the
// lines that introduce them: the one FindInstrument finds; the list of --address LIST; every one
// a scan finds (--address all, after the scan's output; each found handed to `found` when given).
// Returns how many; 0 when none.
int FindInstruments(InstrumentLink& link, const CommandLine& line, int* addresses, Sinks* found = nullptr);
