/*
 * Fans records out to a fixed array of sinks, each a context pointer with three callbacks, and
 * adapts a file log to that interface. A FileLog is opened first (FileLogOpenCsv or FileLogOpen),
 * which sets its format, then wrapped by FileLogSink and added with AddSink. Each record it takes
 * is formatted into the reused line buffer and written at once, so its cycle-end callback has
 * nothing to do. The run ends as soon as one sink reports that nothing takes its records.
 */
#include "log/sinks.h"

#include "console/texts.h"
#include "log/json_lines.h"
#include "log/line_protocol.h"

namespace {

const LineFileTexts JSON_LINES_TEXTS = {
    TEXT_JSONL_WRITE_FAILED.c_str(), TEXT_JSONL_RESUMED.c_str(),   TEXT_JSONL_LINES_LOST.c_str(),
    TEXT_JSONL_IN_FILE.c_str(),      TEXT_JSONL_INTO_FILE.c_str(), TEXT_JSONL_CLOSE_FAILED.c_str(),
    TEXT_JSONL_OUTPUT_CLOSED.c_str(),
};

const LineFileTexts LINE_PROTOCOL_TEXTS = {
    TEXT_INFLUX_WRITE_FAILED.c_str(), TEXT_INFLUX_RESUMED.c_str(),   TEXT_INFLUX_LINES_LOST.c_str(),
    TEXT_INFLUX_IN_FILE.c_str(),      TEXT_INFLUX_INTO_FILE.c_str(), TEXT_INFLUX_CLOSE_FAILED.c_str(),
    TEXT_INFLUX_OUTPUT_CLOSED.c_str(),
};

void TakeIntoFile(void* self, const Record& record) {
    FileLog& log = *static_cast<FileLog*>(self);
    log.line.clear();
    switch (log.format) {
        case LogFormat::Csv: AppendCsvRecord(log.line, record, CsvDialect::Standard); break;
        case LogFormat::CsvDecimalComma: AppendCsvRecord(log.line, record, CsvDialect::DecimalComma); break;
        case LogFormat::JsonLines: AppendJsonRecord(log.line, record); break;
        case LogFormat::LineProtocol: AppendLineProtocol(log.line, record); break;
    }
    // A formatter that produced nothing leaves no line, not even an empty one.
    if (!log.line.empty()) LineFileWrite(log.file, log.line.data(), static_cast<int>(log.line.size()));
}

void FileCycleEnd(void*) {}  // each line went out whole as it was made

bool FileEnded(void* self) { return static_cast<FileLog*>(self)->file.outputClosed; }

}  // namespace

bool AddSink(Sinks& sinks, const Sink& sink) {
    // When full, the sink is not added; count must start at 0 for the array to fill from its first
    // slot.
    if (sinks.count >= SINKS_MAX) return false;
    sinks.sink[sinks.count++] = sink;
    return true;
}

void SinksTake(Sinks& sinks, const Record& record) {
    for (int i = 0; i < sinks.count; ++i) sinks.sink[i].take(sinks.sink[i].self, record);
}

void SinksCycleEnd(Sinks& sinks) {
    for (int i = 0; i < sinks.count; ++i) sinks.sink[i].cycleEnd(sinks.sink[i].self);
}

bool SinksEnded(Sinks& sinks) {
    // Stops at the first ended sink: one gone taker is enough.
    for (int i = 0; i < sinks.count; ++i)
        if (sinks.sink[i].ended(sinks.sink[i].self)) return true;
    return false;
}

CsvOpening FileLogOpenCsv(FileLog& log, const char* path, const ParameterRow* rows, int count, CsvDialect dialect) {
    log.format = dialect == CsvDialect::DecimalComma ? LogFormat::CsvDecimalComma : LogFormat::Csv;
    return CsvOpen(log.file, path, CsvHeaderLine(rows, count, dialect), dialect);
}

LineFileOpening FileLogOpen(FileLog& log, LogFormat format, const char* path) {
    log.format = format;
    const LineFileTexts& texts = format == LogFormat::LineProtocol ? LINE_PROTOCOL_TEXTS : JSON_LINES_TEXTS;
    const LineFileOpening opening = LineFileOpen(log.file, path, texts, "", "\n");
    if (opening != LineFileOpening::Ready) return opening;
    // JSON Lines may end without a final LF; a line-protocol line cut short still reads as a
    // line, so only JSON's whole last line is told from a cut one.
    if (format == LogFormat::JsonLines) log.file.wholeWithoutLineEnd = IsWholeJsonValue;
    // A failure to prepare the opened file is reported as CannotOpen.
    return LineFilePrepare(log.file) ? LineFileOpening::Ready : LineFileOpening::CannotOpen;
}

Sink FileLogSink(FileLog& log) { return Sink{&log, TakeIntoFile, FileCycleEnd, FileEnded}; }

const FileLog* SinkFileLog(const Sink& sink) {
    // TakeIntoFile is local to this file, so only sinks made by FileLogSink have it as their
    // taker; any other sink gives nullptr.
    return sink.take == TakeIntoFile ? static_cast<const FileLog*>(sink.self) : nullptr;
}

bool FileLogClose(FileLog& log) { return LineFileClose(log.file); }
