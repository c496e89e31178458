// A record as a line of InfluxDB line protocol, the format InfluxDB, Telegraf and their kin take:
//   trivelon,address=12,port=/dev/ttyUSB0 emf=123.45,emf_result=0i,px_result=256i,... 1765539355123000000
// the measurement "trivelon"; the tags address and port (sorted by key, as the protocol
// advises); per parameter its value as a float field (the shortest text that reads back as the
// same single-precision value), a text as a string field, and its result as an integer field;
// a failed reading is its result field alone. A value that is not a finite number, which the
// protocol's floats cannot hold, is the string field <name>_nonfinite ("NaN", "Infinity",
// "-Infinity") beside its result 0i. The time is the cycle's, in nanoseconds since 1970 UTC.
// Escaping as the protocol says: ',', '=' and ' ' in tags and field keys; '"' and '\' in string
// fields. The protocol cannot carry a line break in any value: a control character in a text
// becomes a space, as on the screen; a tag cannot hold a backslash or a control character
// (LineProtocolCanTag: the command line refuses such a port), and one written anyway gets
// U+FFFD in its place, as does a byte that is not UTF-8. Pure, appended to a caller's buffer.
// A scan's record has no line: the protocol carries measurements, and a scan reads none.
#pragma once

#include <string>

#include "log/record.h"

// Appends the record's line and its LF (nothing for a scan's record).
void AppendLineProtocol(std::string& line, const Record& record);

// True when text (UTF-8) goes into a tag as it is: no backslash, no control character.
bool LineProtocolCanTag(const char* text);

// Milliseconds since 1970 UTC of a local time with its offset.
long long UtcMilliseconds(const LocalTime& time);
