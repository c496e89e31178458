#include "app/csv_log.h"

#include <cstring>
#include <string>

#include "console/csv.h"

namespace {

void WriteRow(CsvLog& log, std::string row) {
    row += "\r\n";  // RFC 4180 line end
    if (log.file == nullptr) {
        WriteOutText(row.data(), static_cast<int>(row.size()));  // a terminal is shown it in its own set
        return;
    }
    std::fwrite(row.data(), 1, row.size(), log.file);
    std::fflush(log.file);
}

}  // namespace

bool CsvOpen(CsvLog& log, const char* path) {
    log.open = false;
    log.file = nullptr;
    if (std::strcmp(path, "-") != 0) {
        log.file = std::fopen(path, "ab");
        if (log.file == nullptr) return false;
        // One buffer per row, handed over whole by fflush.
        std::setvbuf(log.file, nullptr, _IOFBF, 1 << 16);
    }
    log.open = true;
    return true;
}

void CsvHeader(CsvLog& log, const ParameterRow* rows, int count) {
    if (log.file != nullptr) {
        std::fseek(log.file, 0, SEEK_END);
        if (std::ftell(log.file) > 0) return;  // appending to an existing log
    }
    std::string row;
    AppendCsvField(row, "time");
    AppendCsvField(row, "address");
    for (int i = 0; i < count; ++i) {
        AppendCsvField(row, rows[i].column);
        AppendCsvField(row, std::string(rows[i].column) + "_result");
    }
    WriteRow(log, row);
}

void CsvRow(CsvLog& log, const LocalTime& time, int address, const Taken* taken, int count) {
    std::string row;
    AppendCsvField(row, FormatIsoTime(time));
    AppendCsvField(row, std::to_string(address));
    for (int i = 0; i < count; ++i) {
        std::string value;
        if (taken[i].result == 0 && taken[i].hasValue) {
            char text[SHORTEST_FLOAT_SIZE];
            FormatShortestFloat(static_cast<float>(taken[i].value), text);
            value = text;
        } else if (taken[i].result == 0 && taken[i].hasText) {
            value = Cp866ToUtf8(taken[i].text);
        }
        AppendCsvField(row, value);
        AppendCsvField(row, std::to_string(taken[i].result));
    }
    WriteRow(log, row);
}

void CsvClose(CsvLog& log) {
    if (log.file != nullptr) std::fclose(log.file);
    log.file = nullptr;
    log.open = false;
}
