// The one way out to standard output for everything the program writes. Bytes are code
// page 866 text; a terminal is shown what a code page 866 console would show, while pipes
// and files get the bytes as they stand.
#pragma once

#include "platform/terminal.h"

// Where output goes instead of standard output (tests and benchmarks); nullptr restores it.
using OutputSink = void (*)(void* context, const char* bytes, int count);
void SetOutputSink(OutputSink sink, void* context);

// Writes the bytes at once; returns how many were written.
int Output(const char* bytes, int count);

// From now on Output writes to standard error: standard output is left to data (CSV).
void SendOutputToStandardError();

// The stream Output writes to (standard output, or standard error after the call above);
// false when an OutputSink takes the output instead.
bool OutputStreamOf(Stream& stream);

// Writes the bytes to standard error, rendered as standard output is.
int ErrorOutput(const char* bytes, int count);

// printf-style, into a fixed buffer of OUTPUT_FORMAT_LIMIT bytes.
constexpr int OUTPUT_FORMAT_LIMIT = 512;
int OutputFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
