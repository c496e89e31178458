#include "log/line_file.h"

#include <cstring>
#include <string>

#include "console/console_text.h"
#include "console/texts.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

constexpr int READ_CHUNK = 4096;

// "trivelon: <what><path><after>" on standard error, then the system's reason for the
// latest failure when asked, then the tail.
void Say(const LineFile& log, const char* what, const char* after, bool reason = false, const char* tail = "") {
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
bool ReadWhole(LineFile& log, long long offset, char* bytes, int count, int& error) {
    const int got = FileReadAt(log.file, offset, bytes, count, error);
    if (got == count) return true;
    if (got >= 0) error = FILE_ERROR_IO;  // the file shrank while it was read
    return false;
}

// The size of the file up to and with its last line end (0 when it has none): a line ends in
// LF, or CRLF, as --plot and every reader of lines take them.
bool WholeLinesSize(LineFile& log, long long size, long long& whole) {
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
// next line, and nothing is written after it until then.
bool CutFailedPart(LineFile& log) {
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

// Takes the file as it is now before a line: it may have changed since this run last wrote
// it. Emptied (a log rotated by copying and emptying it): the header goes again. Written by
// another program (lines appended; rewritten in place by an editor, longer or shorter): all it
// holds stays; a last line of its own with no line end is finished with this format's line end
// (or the LF after its lone CR), so that the lines go on whole.
bool TakeTheFileAsItIs(LineFile& log) {
    if (!log.failedPart.empty()) {
        if (!CutFailedPart(log)) return false;
        log.failedPart.clear();
    }
    long long size = FileSize(log.file, log.error);
    if (size < 0) return false;
    if (size == log.wholeSize) return true;
    if (size == 0) {
        log.wholeSize = 0;
        log.headerPresent = log.header.empty();
        return true;
    }
    if (!log.otherWriterSaid) Say(log, log.texts->intoFile, TEXT_LOG_OTHER_WRITER.c_str());
    log.otherWriterSaid = true;
    char last = 0;
    if (!ReadWhole(log, size - 1, &last, 1, log.error)) return false;
    if (last != '\n') {
        const char* lineEnd = last == '\r' ? "\n" : log.lineEnd;
        const int length = static_cast<int>(std::strlen(lineEnd));
        const int written = FileAppend(log.file, lineEnd, length, log.error);
        if (written != length) return false;  // a CR alone is finished by the next try
        size += length;
    }
    log.wholeSize = size;
    log.headerPresent = true;
    return true;
}

// Standard output that is not a regular file (a terminal, a pipe, a device): written as a
// stream, which nothing can read back or cut.
bool AStream(const LineFile& log) { return log.toStandardOutput && !log.file.regular; }

// Appends a line (the header first when the file has none) whole. True when it was written;
// otherwise what was written of it is cut off again.
bool AppendWhole(LineFile& log, const char* line, int length) {
    if (log.file.regular && !TakeTheFileAsItIs(log)) return false;
    const char* text = line;
    if (!log.headerPresent) {
        log.text.assign(log.header).append(line, static_cast<size_t>(length));
        text = log.text.data();
        length = static_cast<int>(log.text.size());
    }
    // A terminal is shown the text in its own character set; a pipe or a file gets the UTF-8.
    if (AStream(log)) {
        if (WriteOutText(text, length) != length) return false;
        log.headerPresent = true;
        return true;
    }
    const int written = FileAppend(log.file, text, length, log.error);
    if (written != length) {
        if (written > 0 && log.file.regular) {
            log.failedPart.assign(text, static_cast<size_t>(written));
            log.failedEnd = -1;
            if (CutFailedPart(log)) log.failedPart.clear();
        }
        return false;
    }
    log.wholeSize += length;
    log.headerPresent = true;
    return true;
}

// A last line of tail bytes with no line end that the format takes for a whole one gets its
// line end. False when it is not whole (or too long to be judged), or cannot be read or ended.
bool EndWholeLastLine(LineFile& log, long long tail) {
    constexpr long long LONGEST_JUDGED = 1 << 20;
    if (log.wholeWithoutLineEnd == nullptr || tail > LONGEST_JUDGED) return false;
    std::string bytes(static_cast<std::size_t>(tail), '\0');
    const long long size = FileSize(log.file, log.error);
    if (size < tail || !ReadWhole(log, size - tail, &bytes[0], static_cast<int>(tail), log.error)) return false;
    if (!log.wholeWithoutLineEnd(bytes.data(), bytes.size())) return false;
    const int length = static_cast<int>(std::strlen(log.lineEnd));
    return FileAppend(log.file, log.lineEnd, length, log.error) == length;
}

}  // namespace

LineFileOpening LineFileOpen(LineFile& log, const char* path, const LineFileTexts& texts, const std::string& header,
                             const char* lineEnd) {
    log = LineFile{};
    log.path = path;
    log.texts = &texts;
    log.header = header;
    log.lineEnd = lineEnd;
    log.headerPresent = header.empty();
    log.file.handle = -1;
    log.failedEnd = -1;
    if (std::strcmp(path, "-") == 0) {
        log.toStandardOutput = true;
        log.open = true;
        int error = 0;
        if (!FileOpenStandardOutput(log.file, error)) log.file.handle = -1;
        return LineFileOpening::Ready;
    }
    if (!FileOpen(log.file, path, log.error))
        return FileInUse(log.error) ? LineFileOpening::InUse : LineFileOpening::CannotOpen;
    log.open = true;
    return LineFileOpening::Ready;
}

bool LineFilePrepare(LineFile& log) {
    if (AStream(log)) return true;
    long long size = FileSize(log.file, log.error);
    if (size < 0) return false;
    long long keep = 0;
    if (!WholeLinesSize(log, size, keep)) return false;
    if (keep < size && EndWholeLastLine(log, size - keep)) {
        size += static_cast<long long>(std::strlen(log.lineEnd));
        keep = size;
        Say(log, log.texts->inFile, TEXT_LOG_LINE_ENDED.c_str());
    }
    if (keep < size) {
        if (!FileTruncate(log.file, keep, log.error)) return false;
        Say(log, log.texts->inFile, TEXT_LOG_CUT_LINE.c_str(), false, std::to_string(size - keep).c_str());
    }
    log.headerPresent = keep > 0 || log.header.empty();
    log.wholeSize = keep;
    return true;
}

void LineFileWrite(LineFile& log, const char* line, int length) {
    if (!log.open) return;
    if (log.outputClosed) {  // nobody reads any more: every line from here on is lost
        ++log.linesLost;
        return;
    }
    if (AppendWhole(log, line, length)) {
        if (log.failing) Say(log, log.texts->resumed, "");
        log.failing = false;
        return;
    }
    ++log.linesLost;
    // Nobody reads any more (a closed standard output, a pipe whose reader left), or a stop was
    // asked for while the reader held the write up: the run ends.
    if (AStream(log) || FileReaderGone(log.error) || StopRequested()) {
        log.outputClosed = true;
        PrintErrorText(TEXT_USAGE_PREFIX.c_str());
        PrintErrorText(log.texts->outputClosed);
        return;
    }
    if (!log.failing) Say(log, log.texts->writeFailed, ": ", true, TEXT_LOG_WILL_RETRY.c_str());
    log.failing = true;
}

bool LineFileClose(LineFile& log) {
    if (!log.open) return true;
    if (!AStream(log) && !FileClose(log.file, log.error)) {
        Say(log, log.texts->closeFailed, ": ", true);
        ++log.linesLost;  // the latest line, at least, may not be on the disk
    }
    log.open = false;
    if (log.linesLost == 0) return true;
    Say(log, log.texts->linesLost, ": ", false, std::to_string(log.linesLost).c_str());
    return false;
}
