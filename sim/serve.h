// The simulator's work: requests read from the line and answered by the instruments, or by a
// report played back.
#pragma once

#include <sys/types.h>

#include "sim/line.h"
#include "sim/options.h"
#include "sim/replay.h"

// Reads the report to play back; one it cannot use ends the simulator as a set-up error.
void LoadReport(const char* path, ReplayTable& table);

// Reads requests and answers them until asked to stop, the child ends or the line hangs up.
// With a report to play back, its replies take the model's place.
void Serve(Line& line, const Options& o, ReplayTable* replay, Network* network, pid_t child, int& childStatus);
