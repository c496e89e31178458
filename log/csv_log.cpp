#include "log/csv_log.h"

#include <cstring>
#include <string>

#include "console/console_text.h"
#include "console/texts.h"
#include "link/result.h"
#include "log/csv.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

constexpr int READ_CHUNK = 4096;
const char CRLF[] = "\r\n";

// "trivelon: <what><path><after>" on standard error, then the system's reason for the
// latest failure when asked, then the tail.
void Say(const CsvLog& log, const char* what, const char* after, bool reason = false, const char* tail = "") {
    PrintErrorText(TEXT_USAGE_PREFIX.c_str());
    PrintErrorText(what);
    PrintErrorUtf8Text(log.path.c_str());
    PrintErrorText(after);
    if (reason) {
        char text[FILE_ERROR_TEXT_SIZE];
        FileErrorText(log.error, text, sizeof text);
        PrintErrorUtf8Text(text);
    }
    PrintErrorText(tail);
    PrintErrorText("\r\n");
}

// Reads count bytes at offset whole. False with error set otherwise.
bool ReadWhole(CsvLog& log, long long offset, char* bytes, int count, int& error) {
    const int got = FileReadAt(log.file, offset, bytes, count, error);
    if (got == count) return true;
    if (got >= 0) error = FILE_ERROR_IO;  // the file shrank while it was read
    return false;
}

// The first line of the file, without its line end (LF or CRLF); found is false when the file
// holds no LF in its first READ_CHUNK bytes (then line holds what is there).
bool FirstLine(CsvLog& log, long long size, std::string& line, bool& found) {
    char bytes[READ_CHUNK];
    const int want = size < READ_CHUNK ? static_cast<int>(size) : READ_CHUNK;
    const int got = FileReadAt(log.file, 0, bytes, want, log.error);
    if (got < 0) return false;
    line.assign(bytes, static_cast<size_t>(got));
    const size_t end = line.find('\n');
    found = end != std::string::npos;
    if (found) {
        line.resize(end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return true;
}

// The size of the file up to and with its last line end (0 when it has none): a row ends in
// LF, or CRLF as the program writes it, as --plot reads them.
bool WholeRowsSize(CsvLog& log, long long size, long long& whole) {
    char bytes[READ_CHUNK];
    for (long long end = size; end > 0;) {
        const long long start = end > READ_CHUNK ? end - READ_CHUNK : 0;
        if (!ReadWhole(log, start, bytes, static_cast<int>(end - start), log.error)) return false;
        for (long long i = end - start - 1; i >= 0; --i) {
            if (bytes[i] == '\n') {
                whole = start + i + 1;
                return true;
            }
        }
        end = start;
    }
    whole = 0;
    return true;
}

// Cuts off what a failed write of this run left (log.failedPart, at the file's end), back to
// the size before that write; but only while the file still ends with it, at the size it left
// (log.failedEnd, once known): bytes another program appended after it are not this run's to
// remove, so then it stays. False when it could not be cut now: it is tried again before the
// next row, and nothing is written after it until then.
bool CutFailedPart(CsvLog& log) {
    int error = 0;
    const long long size = FileSize(log.file, error);
    if (size < 0) return false;
    if (log.failedEnd >= 0 && size != log.failedEnd) return true;
    log.failedEnd = size;
    const int length = static_cast<int>(log.failedPart.size());
    if (size < length) return true;
    std::string end(log.failedPart.size(), '\0');
    if (!ReadWhole(log, size - length, &end[0], length, error)) return false;
    if (end != log.failedPart) return true;
    return FileTruncate(log.file, size - length, error);
}

// Takes the file as it is now before a row: it may have changed since this run last wrote it.
// Emptied (a log rotated by copying and emptying it): the header goes again. Written by
// another program (rows appended; rewritten in place by an editor, longer or shorter): all it
// holds stays; a last row of its own with no line end is finished with one, CRLF as every
// line end the program writes (or the LF after its lone CR), so that the rows go on whole.
bool TakeTheFileAsItIs(CsvLog& log) {
    if (!log.failedPart.empty()) {
        if (!CutFailedPart(log)) return false;
        log.failedPart.clear();
    }
    long long size = FileSize(log.file, log.error);
    if (size < 0) return false;
    if (size == log.wholeSize) return true;
    if (size == 0) {
        log.wholeSize = 0;
        log.headerPresent = false;
        return true;
    }
    if (!log.otherWriterSaid) Say(log, TEXT_CSV_INTO_FILE.c_str(), TEXT_CSV_OTHER_WRITER.c_str());
    log.otherWriterSaid = true;
    char last = 0;
    if (!ReadWhole(log, size - 1, &last, 1, log.error)) return false;
    if (last != '\n') {
        const char* lineEnd = last == '\r' ? "\n" : CRLF;
        const int length = static_cast<int>(std::strlen(lineEnd));
        const int written = FileAppend(log.file, lineEnd, length, log.error);
        if (written != length) return false;  // a CR alone is finished by the next try
        size += length;
    }
    log.wholeSize = size;
    log.headerPresent = true;
    return true;
}

// Appends a row (the header first when the file has none) whole. True when it was written;
// otherwise what was written of it is cut off again.
bool AppendWhole(CsvLog& log, const std::string& row) {
    // A terminal is shown the text in its own character set; a pipe or a file gets the UTF-8.
    if (log.toStandardOutput) {
        const std::string text = log.headerPresent ? row : log.header + row;
        const bool written = WriteOutText(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
        if (written) log.headerPresent = true;
        return written;
    }
    if (log.file.regular && !TakeTheFileAsItIs(log)) return false;
    const std::string text = log.headerPresent ? row : log.header + row;
    const int length = static_cast<int>(text.size());
    const int written = FileAppend(log.file, text.data(), length, log.error);
    if (written != length) {
        if (written > 0 && log.file.regular) {
            log.failedPart = text.substr(0, static_cast<size_t>(written));
            log.failedEnd = -1;
            if (CutFailedPart(log)) log.failedPart.clear();
        }
        return false;
    }
    log.wholeSize += length;
    log.headerPresent = true;
    return true;
}

}  // namespace

std::string CsvHeaderLine(const ParameterRow* rows, int count, CsvDialect dialect) {
    std::string row;
    AppendCsvField(row, "time", dialect);
    AppendCsvField(row, "address", dialect);
    for (int i = 0; i < count; ++i) {
        AppendCsvField(row, rows[i].column, dialect);
        AppendCsvField(row, std::string(rows[i].column) + "_result", dialect);
    }
    return (dialect == CsvDialect::DecimalComma ? UTF8_BYTE_ORDER_MARK : "") + row + CRLF;
}

namespace {

// The line without a leading byte order mark; marked says whether it had one.
std::string WithoutMark(const std::string& line, bool& marked) {
    const std::string mark = UTF8_BYTE_ORDER_MARK;
    marked = line.compare(0, mark.size(), mark) == 0;
    return marked ? line.substr(mark.size()) : line;
}

// How the file's first line (without its line end) stands to this run's header line (the
// same): the column names hold no separator, so a line of the same columns differs from it
// only in its separators, its byte order mark, or both (the other dialect).
CsvOpening CompareHeader(const std::string& first, const std::string& wanted, CsvDialect dialect) {
    bool firstMarked = false;
    bool wantedMarked = false;
    const std::string columns = WithoutMark(first, firstMarked);
    std::string ours = WithoutMark(wanted, wantedMarked);
    if (columns == ours) return firstMarked == wantedMarked ? CsvOpening::Ready : CsvOpening::MarkDiffers;
    const bool comma = dialect == CsvDialect::Standard;
    for (char& c : ours)
        if (c == (comma ? ',' : ';')) c = comma ? ';' : ',';
    if (columns != ours) return CsvOpening::ColumnsDiffer;
    return firstMarked == wantedMarked ? CsvOpening::SeparatorDiffers : CsvOpening::OtherDialect;
}

}  // namespace

CsvOpening CsvOpen(CsvLog& log, const char* path, const std::string& header, CsvDialect dialect) {
    log = CsvLog{};
    log.path = path;
    log.header = header;
    log.dialect = dialect;
    log.file.handle = -1;
    log.failedEnd = -1;
    if (std::strcmp(path, "-") == 0) {
        log.toStandardOutput = true;
        log.open = true;
        return CsvOpening::Ready;
    }
    if (!FileOpen(log.file, path, log.error)) return FileInUse(log.error) ? CsvOpening::InUse : CsvOpening::CannotOpen;
    log.open = true;
    const long long size = FileSize(log.file, log.error);
    if (size < 0) return CsvOpening::CannotOpen;
    if (size == 0) return CsvOpening::Ready;

    const std::string wanted = header.substr(0, header.size() - 2);
    std::string first;
    bool whole = false;
    if (!FirstLine(log, size, first, whole)) return CsvOpening::CannotOpen;
    if (!whole && !first.empty() && first.back() == '\r') first.pop_back();  // cut between CR and LF
    // A header that was cut short is a header all the same; anything else is another file.
    const bool cutHeader = !whole && size < READ_CHUNK && wanted.compare(0, first.size(), first) == 0;
    if (!cutHeader) {
        const CsvOpening differs = whole ? CompareHeader(first, wanted, dialect) : CsvOpening::ColumnsDiffer;
        if (differs != CsvOpening::Ready) return differs;
    }

    long long keep = 0;
    if (!WholeRowsSize(log, size, keep)) return CsvOpening::CannotOpen;
    if (keep < size) {
        if (!FileTruncate(log.file, keep, log.error)) return CsvOpening::CannotOpen;
        Say(log, TEXT_CSV_IN_FILE.c_str(), TEXT_CSV_CUT_ROW.c_str(), false, std::to_string(size - keep).c_str());
    }
    log.headerPresent = keep > 0;
    log.wholeSize = keep;
    return CsvOpening::Ready;
}

void CsvRow(CsvLog& log, const LocalTime& time, int address, const Taken* taken, int count) {
    if (!log.open || log.outputClosed) return;
    std::string row;
    AppendCsvField(row, FormatIsoTime(time), log.dialect);
    AppendCsvField(row, std::to_string(address), log.dialect);
    for (int i = 0; i < count; ++i) {
        std::string value;
        if (taken[i].result == RESULT_OK && taken[i].hasValue)
            value = CsvNumber(static_cast<float>(taken[i].value), log.dialect);
        else if (taken[i].result == RESULT_OK && taken[i].hasText)
            value = CsvTextCell(Cp866ToUtf8(taken[i].text));
        AppendCsvField(row, value, log.dialect);
        AppendCsvField(row, std::to_string(taken[i].result), log.dialect);
    }
    row += CRLF;
    if (AppendWhole(log, row)) {
        if (log.failing) Say(log, TEXT_CSV_RESUMED.c_str(), "");
        log.failing = false;
        return;
    }
    ++log.rowsLost;
    // Nobody reads any more (a closed standard output, a pipe whose reader left), or a stop was
    // asked for while the reader held the write up: the run ends.
    if (log.toStandardOutput || FileReaderGone(log.error) || StopRequested()) {
        log.outputClosed = true;
        PrintErrorText(TEXT_USAGE_PREFIX.c_str());
        PrintErrorText(TEXT_CSV_OUTPUT_CLOSED.c_str());
        return;
    }
    if (!log.failing) Say(log, TEXT_CSV_WRITE_FAILED.c_str(), ": ", true, TEXT_CSV_WILL_RETRY.c_str());
    log.failing = true;
}

bool CsvClose(CsvLog& log) {
    if (!log.open) return true;
    if (!log.toStandardOutput && !FileClose(log.file, log.error)) {
        Say(log, TEXT_CSV_CLOSE_FAILED.c_str(), ": ", true);
        ++log.rowsLost;  // the latest row, at least, may not be on the disk
    }
    log.open = false;
    if (log.rowsLost == 0) return true;
    Say(log, TEXT_CSV_ROWS_LOST.c_str(), ": ", false, std::to_string(log.rowsLost).c_str());
    return false;
}
