// Showing the latest exchange of an instrument link: the frames in hexadecimal, the
// decoded text or number, and the result with its message.
#pragma once

class InstrumentLink;
struct Reading;

// Reports the latest exchange of link with the given result (0 for an exchange that
// succeeded earlier). Consumes what LastReading holds. Always returns 0.
int PrintReport(const InstrumentLink& link, int result);

// The same for an exchange that decoded into a reading of the caller's own; consumes it.
void PrintReport(const InstrumentLink& link, int result, Reading& reading);

// The Windows-1251 message for a result code, or nullptr for a code that has none.
const char* ResultMessage(int result);
