#include "log/csv_log.h"

#include <cstring>
#include <string>

#include "console/texts.h"
#include "link/result.h"

namespace {

constexpr int READ_CHUNK = 4096;
const char CRLF[] = "\r\n";

const LineFileTexts CSV_TEXTS = {
    TEXT_CSV_WRITE_FAILED.c_str(), TEXT_CSV_RESUMED.c_str(),     TEXT_CSV_ROWS_LOST.c_str(),
    TEXT_CSV_IN_FILE.c_str(),      TEXT_CSV_INTO_FILE.c_str(),   TEXT_CSV_CLOSE_FAILED.c_str(),
    TEXT_CSV_OUTPUT_CLOSED.c_str(),
};

// The first line of the file, without its line end (LF or CRLF); found is false when the file
// holds no LF in its first READ_CHUNK bytes (then line holds what is there).
bool FirstLine(LineFile& log, long long size, std::string& line, bool& found) {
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

CsvOpening CsvOpen(LineFile& log, const char* path, const std::string& header, CsvDialect dialect) {
    const LineFileOpening opening = LineFileOpen(log, path, CSV_TEXTS, header, CRLF);
    if (opening != LineFileOpening::Ready)
        return opening == LineFileOpening::InUse ? CsvOpening::InUse : CsvOpening::CannotOpen;
    if (log.toStandardOutput && !log.file.regular) return CsvOpening::Ready;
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
    return LineFilePrepare(log) ? CsvOpening::Ready : CsvOpening::CannotOpen;
}

void AppendCsvRecord(std::string& row, const Record& record, CsvDialect dialect) {
    if (record.kind != RecordKind::Readings) return;
    AppendCsvField(row, FormatIsoTime(record.time), dialect);
    AppendCsvField(row, std::to_string(record.address), dialect);
    for (int i = 0; i < record.count; ++i) {
        const Taken& taken = record.taken[i];
        std::string value;
        if (taken.result == RESULT_OK && taken.hasValue)
            value = CsvNumber(static_cast<float>(taken.value), dialect);
        else if (taken.result == RESULT_OK && taken.hasText)
            value = CsvTextCell(Cp866ToUtf8(taken.text));
        AppendCsvField(row, value, dialect);
        AppendCsvField(row, std::to_string(taken.result), dialect);
    }
    row += CRLF;
}
