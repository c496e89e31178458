// A reading as the modes keep it once its exchange is over: its result and what it decoded,
// for the screen's line and the logs.
#pragma once

#include "link/reading.h"

// A reading whose reply was accepted but holds neither a number nor a text (another
// length or layout than the parameter's): there is no value to show or log.
constexpr int READING_NO_DATA = 259;

struct Taken {
    Reading reading;  // what the exchange decoded, until its report consumes it
    int result;       // the exchange's result, or READING_NO_DATA
    bool hasValue;
    double value;
    bool hasText;
    char text[READING_TEXT_SIZE];  // code page 866, as the instrument sent it
    long long exchangeNs;          // how long the exchange took (for --serve's metrics)
};
