// A report the program wrote, played back: each request it shows after "> " gets the reply
// shown on the "< " line after it. Pure: the report arrives as pieces of text, the table is
// looked up with the request's bytes as they came off the line.
//
// The program shows the frames only of the exchanges whose reply it took. An exchange that
// failed shows its caption and its error line alone ("ЭДС первого канала (Z=10h, R=10h):",
// "Ошибка 256 - нет связи"); its request is rebuilt from the caption's Z and R and the
// instrument the report is at ("Прибор номер 5 ...", "Обнаружен прибор номер 5", or the last
// request shown), so that it keeps its place among the request's answers: no reply for 256
// (no reply came) and 258 (the port failed), a frame with a wrong checksum for 257 (a bad
// frame came, its bytes not shown).
//
// Only these lines are looked at, in code page 866 or UTF-8, with LF or CRLF line ends and
// blanks at a line's end let go (a report copied from a terminal window has them). A report
// in UTF-16 (with its byte order mark, as Windows PowerShell's ">" saves it) is read as UTF-8.
#pragma once

#include <map>
#include <string>
#include <vector>

using ReplayBytes = std::vector<unsigned char>;

// A frame line is at most "> " and 1032 bytes of three characters; a longer line is kept only
// so far (a frame line that long is at fault, any other line is not looked at).
constexpr size_t kReportLineKept = 4096;

// One answer: the reply's bytes; none for silence (a request line with no reply line after
// it, or a failed exchange of 256 or 258); or a bad frame standing for a 257.
struct ReplayReply {
    ReplayBytes bytes;
    bool badFrame = false;
    bool operator==(const ReplayReply& other) const { return bytes == other.bytes && badFrame == other.badFrame; }
    bool operator!=(const ReplayReply& other) const { return !(*this == other); }
};

// A request's answers in the report's order.
struct ReplayAnswers {
    std::vector<ReplayReply> answers;
    size_t next = 0;  // the answer the next such request gets; past the end, the last again
};

struct ReplayTable {
    std::map<ReplayBytes, ReplayAnswers> requests;  // by the request's bytes
};

enum class ReportFault {
    None,
    NotHexBytes,          // a frame line that is not two-digit hexadecimal bytes separated by commas
    TooLong,              // a frame line of more bytes than any frame has (1032)
    NotARequest,          // a "> " line whose bytes are not a request frame
    ReplyWithoutRequest,  // a "< " line whose line before is no "> " line
    NoFrames,             // no exchange in the whole report: no "> " line, no failed reading
};

struct ReportError {
    ReportFault fault = ReportFault::None;
    long line = 0;       // 1 for the first; 0 for a fault of the whole report
    long column = 0;     // of the first character at fault, for NotHexBytes; else 0
    std::string detail;  // what exactly, for the message
};

// Reads a report piece by piece (pieces may end anywhere, also inside a line).
enum class ReportUnits { Unknown, Bytes, Utf16Little, Utf16Big };

struct ReportReader {
    ReplayTable table;
    ReportUnits units = ReportUnits::Unknown;  // known from the first two bytes
    unsigned char held = 0;   // a byte that has not yet made up a character (of a mark or a UTF-16 unit)
    bool holding = false;
    ReportError error;
    std::string line;        // the line so far, up to kReportLineKept characters
    bool lineCut = false;    // the line is longer than that
    long lineNumber = 1;
    bool requestPending = false;  // the line before was a request line
    ReplayBytes request;          // its bytes
    int address = -1;             // the instrument the report is at, once known
    bool captionPending = false;  // the line before was a caption "(Z=.., R=..):"
    int captionZ = 0;
    int captionR = 0;
};

// Read the report's text, a piece at a time; then finish it. False once the report cannot
// be used, with reader.error saying where and why (the pieces after it are not looked at).
bool ReadReportPiece(ReportReader& reader, const char* text, size_t count);
bool FinishReport(ReportReader& reader);

// "line 12: ..." (or the whole report's fault), in English, for the simulator's message.
std::string ReportErrorText(const ReportError& error);

enum class ReplayAnswer {
    Reply,        // reply holds it
    BadFrame,     // reply holds a frame with a wrong checksum: the report shows a bad frame
    Silence,      // the report shows the request with no reply
    NotInReport,  // the report never shows the request
};

// The answer for the request of count bytes, moving on to its next answer in the report.
ReplayAnswer NextAnswer(ReplayTable& table, const unsigned char* request, int count, ReplayBytes& reply);
