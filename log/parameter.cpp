/*
 * Builds the names a parameter is shown under from its address (Z, R) in the program's hexadecimal
 * notation, and keeps the table of default parameters with a lookup by address.
 */
#include "log/parameter.h"

#include <cstdio>

#include "console/texts.h"

void ParameterNotation(int value, char* text, int size) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%X", value);
    if (value == 0)
        std::snprintf(text, static_cast<size_t>(size), "0");
    else
        std::snprintf(text, static_cast<size_t>(size), digits[0] >= 'A' ? "0%sh" : "%sh", digits);
}

ParameterRow NamedParameter(int z, int r) {
    ParameterRow row{};
    row.z = z;
    row.r = r;
    char zText[8];
    char rText[8];
    ParameterNotation(z, zText, sizeof zText);
    ParameterNotation(r, rText, sizeof rText);
    std::snprintf(row.caption, sizeof row.caption, "%s%s, R=%s):\r\n", CAPTION_PARAMETER.c_str(), zText, rText);
    std::snprintf(row.label, sizeof row.label, "Z=%s,R=%s", zText, rText);
    std::snprintf(row.column, sizeof row.column, "z%02Xr%02X", z, r);
    return row;
}

const DefaultParameter DefaultParameters[DEFAULT_PARAMETERS] = {
    {0x10, 0x10, LABEL_EMF.c_str(), "emf"},
    {0x10, 0x30, LABEL_PX.c_str(), "px"},
    {0xA0, 0x20, LABEL_TEMPERATURE.c_str(), "temperature"},
};

const DefaultParameter* DefaultParameterAt(int z, int r) {
    // Linear search of the static table; the pointer returned stays valid for the whole run.
    for (const DefaultParameter& d : DefaultParameters)
        if (d.z == z && d.r == r) return &d;
    return nullptr;
}
