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
    for (int i = 0; i < line.parameterCount; ++i) rows[i] = NamedParameter(line.parameters[i].z, line.parameters[i].r);
    return line.parameterCount;
}
