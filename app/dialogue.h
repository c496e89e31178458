// The search for an instrument and the report of its parameters: the heart of the original
// dialogue, and what the program does when given only a port.
#pragma once

#include "app/command_line.h"

// Sets the title, searches the port for an instrument and reports its name and values.
// Returns true when an instrument was found and every one of its parameters was read.
bool SearchAndReport(const PortChoice& port);
