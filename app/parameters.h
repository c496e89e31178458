// The parameters a reading asks for: the three the dialogue reads, or the user's --read list,
// each with its caption, its label in a watch's one-line form and its CSV column.
#pragma once

#include "app/command_line.h"
#include "log/parameter.h"

// Fills rows (READ_PARAMETERS_MAX of them) from the command line; returns how many.
int ParameterRows(const CommandLine& line, ParameterRow* rows);
