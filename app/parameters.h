// The parameters a reading asks for: the three the dialogue reads, or the user's --read list,
// each with its caption, its label in a watch's one-line form and its CSV column.
#pragma once

#include "app/command_line.h"

struct ParameterRow {
    int z;
    int r;
    char caption[64];  // Windows-1251, as the report captions it: "Параметр (Z=0A0h, R=20h):\r\n"
    char label[32];    // Windows-1251: "ЭДС", or "Z=0A0h,R=20h"
    char column[16];   // the CSV column: "emf", or "zA0r20"
};

// Fills rows (READ_PARAMETERS_MAX of them) from the command line; returns how many.
int ParameterRows(const CommandLine& line, ParameterRow* rows);

// A byte in the program's own notation: "0", "10h", "0A0h" (a leading 0 before a letter).
void ParameterNotation(int value, char* text, int size);
