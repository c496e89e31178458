/*
 * Builds the rows a reading asks for, either the defaults or the user's --read list.
 */
#include "app/parameters.h"

#include <cstdio>

#include "app/query_table.h"

int ParameterRows(const CommandLine& line, ParameterRow* rows) {
    // With no --read list, the defaults are captioned from the query table one row further on,
    // because row 0 is the name; the static_assert keeps the two tables the same length.
    if (line.parameterCount == 0) {
        // The dialogue's rows after the name, captioned as the dialogue captions them.
        static_assert(DEFAULT_PARAMETERS == QUERY_ROWS - 1, "a default parameter for each row after the name");
        for (int i = 0; i < DEFAULT_PARAMETERS; ++i) {
            const DefaultParameter& d = DefaultParameters[i];
            ParameterRow& row = rows[i];
            row.z = d.z;
            row.r = d.r;
            std::snprintf(row.caption, sizeof row.caption, "%s", QueryTable[i + 1].caption);
            std::snprintf(row.label, sizeof row.label, "%s", d.label);
            std::snprintf(row.column, sizeof row.column, "%s", d.column);
        }
        return DEFAULT_PARAMETERS;
    }
    // Each requested pair gets its caption, label and column from NamedParameter.
    for (int i = 0; i < line.parameterCount; ++i) rows[i] = NamedParameter(line.parameters[i].z, line.parameters[i].r);
    return line.parameterCount;
}
