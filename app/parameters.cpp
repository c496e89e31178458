#include "app/parameters.h"

#include <cstdio>

#include "app/query_table.h"
#include "console/texts.h"

namespace {

struct DefaultLabel {
    const char* label;
    const char* column;
};

// The dialogue's rows after the name, in its order.
const DefaultLabel DEFAULT_LABELS[QUERY_ROWS - 1] = {
    {LABEL_EMF.c_str(), "emf"},
    {LABEL_PX.c_str(), "px"},
    {LABEL_TEMPERATURE.c_str(), "temperature"},
};

}  // namespace

void ParameterNotation(int value, char* text, int size) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%X", value);
    if (value == 0)
        std::snprintf(text, static_cast<size_t>(size), "0");
    else
        std::snprintf(text, static_cast<size_t>(size), digits[0] >= 'A' ? "0%sh" : "%sh", digits);
}

int ParameterRows(const CommandLine& line, ParameterRow* rows) {
    if (line.parameterCount == 0) {
        for (int i = 1; i < QUERY_ROWS; ++i) {
            ParameterRow& row = rows[i - 1];
            row.z = QueryTable[i].z;
            row.r = QueryTable[i].r;
            std::snprintf(row.caption, sizeof row.caption, "%s", QueryTable[i].caption);
            std::snprintf(row.label, sizeof row.label, "%s", DEFAULT_LABELS[i - 1].label);
            std::snprintf(row.column, sizeof row.column, "%s", DEFAULT_LABELS[i - 1].column);
        }
        return QUERY_ROWS - 1;
    }
    for (int i = 0; i < line.parameterCount; ++i) {
        ParameterRow& row = rows[i];
        row.z = line.parameters[i].z;
        row.r = line.parameters[i].r;
        char z[8];
        char r[8];
        ParameterNotation(row.z, z, sizeof z);
        ParameterNotation(row.r, r, sizeof r);
        std::snprintf(row.caption, sizeof row.caption, "%s%s, R=%s):\r\n", CAPTION_PARAMETER.c_str(), z, r);
        std::snprintf(row.label, sizeof row.label, "Z=%s,R=%s", z, r);
        std::snprintf(row.column, sizeof row.column, "z%02Xr%02X", row.z, row.r);
    }
    return line.parameterCount;
}
