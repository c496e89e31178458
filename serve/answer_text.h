// What the answers (serve/answers.h) share: numbers and texts as JSON, a kept record as the
// JSON Lines object.
#pragma once

#include <string>

#include "log/parameter.h"
#include "log/taken.h"
#include "serve/history.h"

bool IsTextParameter(const ParameterRow& row);

void AppendNumber(std::string& out, long long value);

// UTF-8 text as a JSON string.
void AppendJsonText(std::string& out, const std::string& utf8);

// A single-precision value as JSON gives it (null for what JSON has no number for).
void AppendJsonFloat(std::string& out, float value);

// Windows-1251 text as UTF-8.
std::string Utf8(const char* win1251);

// Where a record is made into its JSON Lines object: kept between records, so that formatting
// many allocates once.
struct RecordJsonStorage {
    Taken taken[LOG_PARAMETERS_MAX];
    std::string line;
};

// A kept record as the JSON Lines object, without its LF; texts[i]: reading i's text where it
// is one. port and rows: the history's, which never change during a run.
void AppendKeptRecordJson(std::string& out, const History& history, const HistoryRecord& record,
                          const std::string* const texts[], RecordJsonStorage& storage);
