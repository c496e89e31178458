#include "app/csv_log.h"

#include <cstring>
#include <string>

#include "console/console_text.h"
#include "console/csv.h"
#include "console/texts.h"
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

// The first line of the file, without its CRLF; found is false when the file holds no CRLF
// in its first READ_CHUNK bytes (then line holds what is there).
bool FirstLine(CsvLog& log, long long size, std::string& line, bool& found) {
    char bytes[READ_CHUNK];
    const int want = size < READ_CHUNK ? static_cast<int>(size) : READ_CHUNK;
    const int got = FileReadAt(log.file, 0, bytes, want, log.error);
    if (got < 0) return false;
    line.assign(bytes, static_cast<size_t>(got));
    const size_t end = line.find(CRLF);
    found = end != std::string::npos;
    if (found) line.resize(end);
    return true;
}

// The size of the file up to and with its last CRLF (0 when it has none).
bool WholeRowsSize(CsvLog& log, long long size, long long& whole) {
    char bytes[READ_CHUNK + 1];
    long long end = size;
    char following = 0;  // the byte after the chunk read, for a CRLF split between two chunks
    while (end > 0) {
        const long long start = end > READ_CHUNK ? end - READ_CHUNK : 0;
        const int got = FileReadAt(log.file, start, bytes, static_cast<int>(end - start), log.error);
        if (got != end - start) {
            if (got >= 0) log.error = FILE_ERROR_IO;  // the file shrank while it was read
            return false;
        }
        bytes[got] = following;
        for (int i = got - 1; i >= 0; --i) {
            if (bytes[i] == '\r' && bytes[i + 1] == '\n' && start + i + 1 < size) {
                whole = start + i + 2;
                return true;
            }
        }
        following = bytes[0];
        end = start;
    }
    whole = 0;
    return true;
}

// Appends text whole, or cuts the file back to where it was. True when it was written.
// Appends a row (the header first when the file has none) whole, or cuts the file back to its
// whole rows. True when it was written.
bool AppendWhole(CsvLog& log, const std::string& row) {
    // A terminal is shown the text in its own character set; a pipe or a file gets the UTF-8.
    if (log.toStandardOutput) {
        const std::string text = log.headerPresent ? row : log.header + row;
        const bool written = WriteOutText(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
        if (written) log.headerPresent = true;
        return written;
    }
    if (log.file.regular) {
        const long long size = FileSize(log.file, log.error);
        if (size < 0) return false;
        // A part of a row that a failed write left, and that could not be cut then, goes first;
        // nothing is written after it until it has gone.
        if (size > log.wholeSize && !FileTruncate(log.file, log.wholeSize, log.error)) return false;
        // Emptied while the run went on (a log rotated by copying and emptying): a header again.
        if (size < log.wholeSize) {
            log.wholeSize = size;
            log.headerPresent = size > 0;
        }
    }
    const std::string text = log.headerPresent ? row : log.header + row;
    const int length = static_cast<int>(text.size());
    const int written = FileAppend(log.file, text.data(), length, log.error);
    if (written != length) {
        int cutError = 0;
        if (written > 0 && log.file.regular) FileTruncate(log.file, log.wholeSize, cutError);  // else: cut next time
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

// The header line (without its line end) of the same columns in the other dialect: the
// column names hold no separator, so only the separators and the byte order mark change.
std::string OtherDialectHeader(std::string header, CsvDialect dialect) {
    const bool toComma = dialect == CsvDialect::DecimalComma;
    for (char& c : header)
        if (c == (toComma ? ';' : ',')) c = toComma ? ',' : ';';
    const std::string mark = UTF8_BYTE_ORDER_MARK;
    if (toComma) return header.compare(0, mark.size(), mark) == 0 ? header.substr(mark.size()) : header;
    return mark + header;
}

}  // namespace

CsvOpening CsvOpen(CsvLog& log, const char* path, const std::string& header, CsvDialect dialect) {
    log = CsvLog{};
    log.path = path;
    log.header = header;
    log.dialect = dialect;
    log.file.handle = -1;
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
    if (!cutHeader && (!whole || first != wanted))
        return whole && first == OtherDialectHeader(wanted, dialect) ? CsvOpening::OtherDialect : CsvOpening::ColumnsDiffer;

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
