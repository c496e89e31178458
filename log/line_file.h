// A log written in whole lines, whatever its format (CSV, JSON Lines, line protocol): a file
// appended to, or standard output. Its promises, kept here once for every format:
// - the file only ever holds whole lines: a last line cut short (a crash, a full disk) is cut
//   off when the file is opened, and a line that could not be written whole is cut off again
//   at once, but only what this run wrote, and only while the file still ends with it;
// - every write is checked; the first failure and the resumption are said on standard error,
//   naming the log and the file; each line is tried again, and the lines lost are counted;
// - what another program wrote into the file meanwhile stays as it is: a last line of its own
//   with no line end gets one, so the next line starts a line of its own (said once);
// - a file emptied during the run gets the header again (a format that has one: CSV);
// - one writer per file; a pipe or standard output whose reader has gone ends the run.
// The format's own checks of an existing file (the CSV's header) are the format's.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"

// How a log names itself on standard error, each text in Windows-1251 and followed by the
// path (the CSV's: "не удаётся записать строку в файл CSV ", ...).
struct LineFileTexts {
    const char* writeFailed;   // "не удаётся записать строку в файл CSV "
    const char* resumed;       // "запись в файл CSV возобновлена: "
    const char* linesLost;     // "строк, не записанных в файл CSV "
    const char* inFile;        // "в файле CSV ", then " была оборвана последняя строка..."
    const char* intoFile;      // "в файл CSV ", then " пишет и другая программа..."
    const char* closeFailed;   // "не удаётся завершить запись файла CSV "
    const char* outputClosed;  // "CSV больше некому читать, запись прекращена\r\n" (no path)
};

enum class LineFileOpening {
    Ready,
    CannotOpen,  // the file cannot be opened or read
    InUse,       // another program writes it
};

struct LineFile {
    bool open;               // a log was asked for
    bool toStandardOutput;   // "-"
    LogFile file;
    std::string path;        // as the user gave it (UTF-8)
    const LineFileTexts* texts;
    std::string header;      // written before the first line of an empty file; empty: none
    const char* lineEnd;     // how this format ends a line: "\r\n" (CSV) or "\n"
    // The format can tell a whole last line written without its line end (JSON Lines may end
    // so) from one cut short; null: a last line without a line end is one cut short.
    bool (*wholeWithoutLineEnd)(const char* bytes, std::size_t length);
    bool headerPresent;      // the file already holds the header (or has none to hold)
    long long wholeSize;     // the file's size as this run last left it, with whole lines only
    std::string failedPart;  // what a failed write left and could not be cut off then
    long long failedEnd;     // the file's size that failed write left
    bool otherWriterSaid;    // another program's writing has been said
    long long linesLost;     // lines not written
    bool failing;            // the latest write failed; its failure has been said
    bool outputClosed;       // nobody reads the log any more: the run must end
    int error;               // the system's error of the latest failure
    std::string text;        // the header and a line, when both go at once
};

// Opens path for appending ("-": standard output). Nothing is read or written yet.
LineFileOpening LineFileOpen(LineFile& log, const char* path, const LineFileTexts& texts, const std::string& header,
                             const char* lineEnd);

// Makes an opened file ready for this run's lines: a last line with no line end at all is cut
// off (said with its number of bytes), unless the format knows it for a whole one, which is
// ended instead (said too). False when the file cannot be read, cut or ended.
bool LineFilePrepare(LineFile& log);

// Writes one whole line (with its line end; the header first when the file has none), or
// counts it lost. Says the first failure and the resumption; a reader gone sets outputClosed.
void LineFileWrite(LineFile& log, const char* line, int length);

// Closes the log and says how many lines were lost. True when every line was written.
bool LineFileClose(LineFile& log);
