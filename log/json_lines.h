// A record as a line of JSON Lines (RFC 8259 JSON, UTF-8, one object a line, LF after each):
//   {"time":"2026-12-12T14:35:55.123+03:00","address":12,"port":"/dev/ttyUSB0",
//    "emf":123.45,"emf_result":0,"px":null,"px_result":256,...}
// the fields of the CSV row, in its order after the port. A value is the shortest number that
// reads back as the same single-precision value; a text is a string (code page 866 decoded);
// a failed reading is null beside its code. JSON has no NaN or infinity: they are the strings
// "NaN", "Infinity" and "-Infinity" (what JavaScript's Number() and Python's float() read
// back). A scan's record is {"time":...,"address":3,"port":...,"name":"pH-150","result":0}.
// Pure: the text only, appended to a string whose buffer the caller keeps.
#pragma once

#include <cstddef>
#include <string>

#include "log/record.h"

// Appends the record's object and its LF.
void AppendJsonRecord(std::string& line, const Record& record);

// True when bytes hold one whole JSON object or array (braces and brackets closed, strings
// ended), with spaces around it: a last line another program left without its LF, and not one
// cut short. Not a full parser: what a cut line cannot look like is enough.
bool IsWholeJsonValue(const char* bytes, std::size_t length);

// Appends UTF-8 text as a JSON string: quoted, '"' and '\' escaped, control characters as
// \u00XX; a byte that starts no well-formed UTF-8 character becomes U+FFFD.
void AppendJsonString(std::string& line, const char* utf8, std::size_t length);
