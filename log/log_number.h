// A number in a log, in either dialect.
#pragma once

// Reads a number as the log writes it: "7.3", "-3.5", "1.5e+20", "inf", "-inf", "nan", with
// decimal as the decimal separator. False for anything else.
bool ParseLogNumber(const char* text, int length, char decimal, double& value);
