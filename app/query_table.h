// The parameters the program reports once it has found an instrument, in order.
#pragma once

struct QueryRow {
    int z;
    int r;
    const char* caption;  // Windows-1251
    bool ownExchange;     // false: report the search's own successful exchange
};

constexpr int QUERY_ROWS = 4;
extern const QueryRow QueryTable[QUERY_ROWS];
