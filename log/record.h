// A record: what one instrument gave in one cycle (or in a single reading), as every log and
// every other taker of readings receives it. The logs turn it into their own lines (CSV, JSON
// Lines, InfluxDB line protocol); nothing in it is formatted yet.
#pragma once

#include "log/parameter.h"
#include "log/taken.h"
#include "platform/clock.h"

enum class RecordKind {
    Readings,  // the parameters read from one instrument
    Found,     // an instrument a scan found: taken[0] is its name's reading
};

struct Record {
    RecordKind kind;
    LocalTime time;             // the cycle's start: every record of a cycle has the same
    const char* port;           // UTF-8, as the screen names it: "7", "/dev/ttyUSB0", "tcp://lab:4001"
    int address;
    const ParameterRow* rows;   // Readings: each parameter's names (its column "emf", "z10r30")
    const Taken* taken;         // one reading a row (Found: the name's)
    int count;                  // Readings: how many parameters; Found: 1
};
