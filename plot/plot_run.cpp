// --plot FILE: the log read twice (its time range first, then its rows into pixel columns),
// the picture written to a temporary file beside the target and renamed into place only when
// whole, so a picture is never left half written.
#include <cstring>
#include <string>

#include "log/log_reader.h"
#include "plot/plot.h"
#include "plot/plot_layout.h"
#include "plot/plot_run.h"
#include "console/console_text.h"
#include "console/output.h"
#include "console/texts.h"
#include "platform/file.h"
#include "platform/signals.h"

namespace {

constexpr int TEMPORARY_NAMES = 100;

struct FileSource {
    LogFile* file;
    long long offset;
};

int ReadFileSource(void* context, char* bytes, int count, int& error) {
    FileSource& source = *static_cast<FileSource*>(context);
    const int got = FileReadAt(*source.file, source.offset, bytes, count, error);
    if (got > 0) source.offset += got;
    return got;
}

struct FileSink {
    LogFile* file;
    int error;  // the system's reason when a write failed
};

bool WriteFileSink(void* context, const char* bytes, int count) {
    FileSink& sink = *static_cast<FileSink*>(context);
    return FileAppend(*sink.file, bytes, count, sink.error) == count;
}

// "trivelon: <path>, строка N"
void SayLine(const char* path, long long line) {
    PrintErrorText(TEXT_USAGE_PREFIX.c_str());
    PrintErrorUtf8Text(path);
    PrintErrorText(PLOT_LINE.c_str());
    PrintErrorText(std::to_string(line).c_str());
}

void SaySystemError(int error) {
    char reason[FILE_ERROR_TEXT_SIZE];
    FileErrorText(error, reason, sizeof reason);
    PrintErrorUtf8Text(reason);
}

const char* ProblemText(LogProblem problem) {
    switch (problem) {
        case LogProblem::ReadFailed: return PLOT_READ_FAILED.c_str();
        case LogProblem::Empty: return PLOT_EMPTY.c_str();
        case LogProblem::NotALog: return PLOT_NOT_A_LOG.c_str();
        case LogProblem::UnknownColumn: return PLOT_UNKNOWN_COLUMN.c_str();
        case LogProblem::ResultColumn: return PLOT_RESULT_COLUMN.c_str();
        case LogProblem::NoParameters: return PLOT_NO_PARAMETERS.c_str();
        case LogProblem::TooManyColumns: return PLOT_TOO_MANY_COLUMNS.c_str();
        case LogProblem::FieldCount: return PLOT_FIELD_COUNT.c_str();
        case LogProblem::QuoteInside: return PLOT_QUOTE_INSIDE.c_str();
        case LogProblem::AfterQuote: return PLOT_AFTER_QUOTE.c_str();
        case LogProblem::UnclosedQuote: return PLOT_UNCLOSED_QUOTE.c_str();
        case LogProblem::LoneCarriageReturn: return PLOT_LONE_CR.c_str();
        case LogProblem::Time: return PLOT_TIME.c_str();
        case LogProblem::Address: return PLOT_ADDRESS.c_str();
        case LogProblem::Result: return PLOT_RESULT.c_str();
        case LogProblem::Value: return PLOT_VALUE.c_str();
        case LogProblem::ValueWithError: return PLOT_VALUE_WITH_ERROR.c_str();
        case LogProblem::NulByte: return PLOT_NUL_BYTE.c_str();
    }
    return "";
}

// "trivelon: <path>, строка N[, столбец C]: <why>[: <the field>]"
void SayLogError(const char* path, const LogReader& reader, const LogError& e) {
    SayLine(path, e.line);
    if (e.column != LOG_COLUMN_NONE) {
        PrintErrorText(PLOT_COLUMN.c_str());
        PrintErrorUtf8Text(LogColumnName(reader.header, e.column));
        if (e.resultColumn) PrintErrorText("_result");
    }
    PrintErrorText(": ");
    PrintErrorText(ProblemText(e.problem));
    if (e.problem == LogProblem::FieldCount) {
        PrintErrorText(std::to_string(e.found).c_str());
        PrintErrorText(PLOT_FIELD_COUNT_HEADER.c_str());
        PrintErrorText(std::to_string(e.expected).c_str());
    } else if (e.problem == LogProblem::ReadFailed) {
        SaySystemError(e.systemError);
    } else {
        PrintErrorUtf8Text(e.text);
    }
    PrintErrorText("\r\n");
}

void SayProblem(const char* path, long long line, const char* text) {
    SayLine(path, line);
    PrintErrorText(": ");
    PrintErrorText(text);
    PrintErrorText("\r\n");
}

// The picture's path: the log's with ".csv" (in any case) replaced by ".svg", or ".svg" added.
std::string PicturePath(const char* path) {
    const size_t length = std::strlen(path);
    std::string picture(path);
    if (length >= 4 && picture[length - 4] == '.' && (picture[length - 3] | 0x20) == 'c' &&
        (picture[length - 2] | 0x20) == 's' && (picture[length - 1] | 0x20) == 'v')
        picture.resize(length - 4);
    return picture + ".svg";
}

const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (std::strchr(FILE_PATH_SEPARATORS, *c) != nullptr) base = c + 1;
    return base;
}

bool SameHeader(const LogHeader& a, const LogHeader& b) {
    if (a.dialect != b.dialect || a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i)
        if (std::strcmp(a.columns[i].name, b.columns[i].name) != 0) return false;
    return true;
}

// The log's rows into the survey (first) or the plot (second, up to the survey's rows).
bool ReadLog(const char* path, LogFile& file, PlotSurvey& survey, Plot* plot) {
    static LogReader reader;
    static LogRow row;
    FileSource source{&file, 0};
    LogError error{};
    const LogHeader previous = reader.header;
    if (!LogReaderStart(reader, LogSource{&source, ReadFileSource}, error)) {
        SayLogError(path, reader, error);
        return false;
    }
    if (plot != nullptr) {
        if (!SameHeader(previous, reader.header)) {
            SayProblem(path, 1, PLOT_CHANGED.c_str());
            return false;
        }
        PlotStart(*plot, reader.header, survey);
    }
    // Rows appended after the first pass (a watch still logging) are left for the next picture.
    for (long long rows = 0; plot == nullptr || rows < survey.rows; ++rows) {
        const LogStep step = LogReaderNext(reader, row, error);
        if (step == LogStep::Failed) {
            SayLogError(path, reader, error);
            return false;
        }
        if (step == LogStep::End) break;
        if (plot != nullptr) {
            PlotAddRow(*plot, row);
        } else if (!PlotSurveyRow(survey, row)) {
            SayProblem(path, row.line, PLOT_TOO_MANY_INSTRUMENTS.c_str());
            return false;
        }
    }
    if (plot != nullptr) return true;
    if (survey.rows == 0) {
        SayProblem(path, reader.line, PLOT_NO_ROWS.c_str());
        return false;
    }
    // The program writes every row whole: one with no line end is being written, or was cut.
    if (reader.cutLine > 0) SayProblem(path, reader.cutLine, PLOT_CUT_ROW.c_str());
    return true;
}

// Writes the picture to a new temporary file beside the target, then renames it into place.
bool WritePicture(const Plot& plot, const char* logPath, const std::string& picture) {
    // Ctrl+C while the picture is written ends the run after it, with the temporary file
    // removed, not the program with the file left behind.
    DeferEndingSignals();
    LogFile file;
    int error = 0;
    std::string temporary;
    for (int n = 0; n < TEMPORARY_NAMES; ++n) {
        temporary = picture + ".tmp" + (n > 0 ? std::to_string(n) : std::string());
        if (FileCreate(file, temporary.c_str(), error)) break;
        if (!FileExists(error)) break;
    }
    FileSink sink{&file, FILE_ERROR_IO};
    bool written = file.regular && PlotWriteSvg(plot, BaseName(logPath), SvgSink{&sink, WriteFileSink});
    if (!written && file.regular) error = sink.error;
    if (file.regular) {
        int closeError = 0;
        if (written && !FileSync(file, error)) written = false;
        if (!FileClose(file, closeError) && written) {
            written = false;
            error = closeError;
        }
        const bool stopped = StopRequested();
        if (written && !stopped && !FileRename(temporary.c_str(), picture.c_str(), error)) written = false;
        int removeError = 0;
        if (!written || stopped) FileRemove(temporary.c_str(), removeError);
        if (stopped) return false;
    }
    if (written) return true;
    PrintErrorText(TEXT_USAGE_PREFIX.c_str());
    PrintErrorText(PLOT_CANNOT_WRITE.c_str());
    PrintErrorUtf8Text(picture.c_str());
    PrintErrorText(": ");
    SaySystemError(error);
    PrintErrorText("\r\n");
    return false;
}

}  // namespace

bool RunPlot(const char* path) {
    LogFile file;
    int error = 0;
    if (!FileOpenRead(file, path, error)) {
        PrintErrorText(TEXT_USAGE_PREFIX.c_str());
        PrintErrorText(PLOT_CANNOT_OPEN.c_str());
        PrintErrorUtf8Text(path);
        PrintErrorText(": ");
        if (error == FILE_NOT_REGULAR)
            PrintErrorText(PLOT_NOT_A_FILE.c_str());
        else
            SaySystemError(error);
        PrintErrorText("\r\n");
        return false;
    }
    static PlotSurvey survey;
    static Plot plot;
    PlotSurveyStart(survey);
    const bool read = ReadLog(path, file, survey, nullptr) && ReadLog(path, file, survey, &plot);
    int closeError = 0;
    FileClose(file, closeError);
    if (!read) return false;
    const std::string picture = PicturePath(path);
    if (!WritePicture(plot, path, picture)) return false;
    PrintUtf8Text(picture.c_str());
    Output("\r\n", 2);
    return true;
}
