// Where records go. A mode hands each record to every sink and tells them when a cycle ends;
// it never knows what they are: the logs the command line asked for (CSV, JSON Lines, InfluxDB
// line protocol), and whatever else is fed by a watch. A sink is a record taker with a context,
// as an output sink is (console/output.h).
#pragma once

#include <string>

#include "log/csv.h"
#include "log/csv_log.h"
#include "log/line_file.h"
#include "log/record.h"

struct Sink {
    void* self;
    void (*take)(void* self, const Record& record);
    void (*cycleEnd)(void* self);  // the cycle's records are all there
    bool (*ended)(void* self);     // nobody takes the records any more: the run must end
};

constexpr int SINKS_MAX = 8;

struct Sinks {
    Sink sink[SINKS_MAX];
    int count;
};

// Adds a sink; false when there are SINKS_MAX already.
bool AddSink(Sinks& sinks, const Sink& sink);

// Hands the record to every sink.
void SinksTake(Sinks& sinks, const Record& record);

// Tells every sink that the cycle's records are all there.
void SinksCycleEnd(Sinks& sinks);

// True when a sink's taker has gone (a closed standard output, a pipe's reader gone).
bool SinksEnded(Sinks& sinks);

// ---- the logs in files ----------------------------------------------------------------------

enum class LogFormat { Csv, CsvDecimalComma, JsonLines, LineProtocol };

// A log written as whole lines (log/line_file.h), each record formatted by its format. Every
// line goes out as its record is taken, so when a cycle ends its lines are all written: a
// program reading a pipe has them at once.
struct FileLog {
    LogFormat format;
    LineFile file;
    std::string line;  // the latest line; its buffer is kept, so formatting allocates nothing
};

// Opens a CSV log with the header of these parameters, checking an existing file (log/csv_log.h).
CsvOpening FileLogOpenCsv(FileLog& log, const char* path, const ParameterRow* rows, int count, CsvDialect dialect);

// Opens a JSON Lines or line-protocol log ("-": standard output), a last line cut short removed.
LineFileOpening FileLogOpen(FileLog& log, LogFormat format, const char* path);

// The log as a sink.
Sink FileLogSink(FileLog& log);

// The log a sink writes, or nullptr for a sink that is no log in a file.
const FileLog* SinkFileLog(const Sink& sink);

// Closes the log, saying how many lines were lost; true when none was (or none was asked for).
bool FileLogClose(FileLog& log);
