// A parameter as the program names it: its address (Z, R), its caption in a report, its label
// in a watch's one-line form and its column in a log.
#pragma once

struct ParameterRow {
    int z;
    int r;
    char caption[64];  // Windows-1251, as the report captions it: "Параметр (Z=0A0h, R=20h):\r\n"
    char label[32];    // Windows-1251: "ЭДС", or "Z=0A0h,R=20h"
    char column[16];   // the CSV column: "emf", or "zA0r20"
};

// A byte in the program's own notation: "0", "10h", "0A0h" (a leading 0 before a letter).
void ParameterNotation(int value, char* text, int size);

// The names of parameter (z, r) given by its address alone (--read Z,R): captioned
// "Параметр (Z=0A0h, R=20h):", labelled "Z=0A0h,R=20h", in the column "zA0r20".
ParameterRow NamedParameter(int z, int r);

// The three quantities the dialogue reads after the name, in its order: their address, their
// label (Windows-1251) and their column in a log.
struct DefaultParameter {
    int z;
    int r;
    const char* label;
    const char* column;
};
constexpr int DEFAULT_PARAMETERS = 3;
extern const DefaultParameter DefaultParameters[DEFAULT_PARAMETERS];

// The default parameter at (z, r), or nullptr.
const DefaultParameter* DefaultParameterAt(int z, int r);
