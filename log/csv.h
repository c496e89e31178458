// Rows of RFC 4180 CSV in UTF-8, for logging readings to a file a spreadsheet opens.
#pragma once

#include <string>

#include "platform/clock.h"

constexpr int SHORTEST_FLOAT_SIZE = 32;

// The shortest decimal that reads back as the same single-precision number: "7.3",
// "123.45", "25", "0.05", "1.5e+20"; "inf", "-inf", "nan" for the values that are not finite.
// The digits come from the C library's correctly rounded conversions, the layout from here,
// so every platform writes the same text.
void FormatShortestFloat(float value, char (&text)[SHORTEST_FLOAT_SIZE]);

// ISO 8601 local time with milliseconds and the offset from UTC: 2026-12-12T14:35:55.123+03:00.
std::string FormatIsoTime(const LocalTime& time);

// The same into a buffer, NUL-terminated; returns its length (29).
constexpr int ISO_TIME_SIZE = 48;
int WriteIsoTime(const LocalTime& time, char (&text)[ISO_TIME_SIZE]);

// The two kinds of CSV the log is written in: RFC 4180 (commas, decimal points, no byte order
// mark), and the one a spreadsheet set to a decimal comma opens at a double-click (semicolons,
// decimal commas, UTF-8 with a byte order mark).
enum class CsvDialect { Standard, DecimalComma };

constexpr char UTF8_BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// Appends one field to a row, after the dialect's separator unless it is the row's first,
// quoted when it holds the separator, a quote or a line break (its quotes doubled).
void AppendCsvField(std::string& row, const std::string& field, CsvDialect dialect = CsvDialect::Standard);

// A number's shortest text (FormatShortestFloat) in the dialect: "7.3", or "7,3".
std::string CsvNumber(float value, CsvDialect dialect);

// Code page 866 text (an instrument's) as UTF-8.
std::string Cp866ToUtf8(const char* text);

// A text value as a cell that a spreadsheet takes for text: one that begins with "=", "+",
// "-", "@", a tab or a carriage return would be read as a formula, so it gets a leading
// apostrophe, as spreadsheets themselves mark text.
std::string CsvTextCell(const std::string& text);
