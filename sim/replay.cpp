#include "sim/replay.h"

#include <cstdio>

#include "console/code_pages.h"
#include "link/frame.h"
#include "link/result.h"
#include "sim/instrument.h"

namespace {

std::string HexByte(unsigned char b) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    return two;
}

bool Fault(ReportReader& reader, ReportFault fault, long column, const std::string& detail) {
    reader.error = ReportError{fault, reader.lineNumber, column, detail};
    return false;
}

// A character at fault as the message shows it: printable ASCII quoted, any other byte in
// hexadecimal (one byte of a Russian letter is no text of its own).
std::string Quoted(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
    return "byte " + HexByte(byte) + "h";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes after the line's two-character prefix: "00,01,0E", as the program writes them.
bool FrameBytes(ReportReader& reader, const std::string& line, ReplayBytes& bytes) {
    bytes.clear();
    if (reader.lineCut) return Fault(reader, ReportFault::TooLong, 0, "the line is longer than any frame's");
    for (size_t at = 2;; at += 3) {
        const int high = at < line.size() ? HexDigit(line[at]) : -1;
        const int low = at + 1 < line.size() ? HexDigit(line[at + 1]) : -1;
        if (high < 0 || low < 0) {
            const size_t bad = high < 0 ? at : at + 1;
            const std::string found = bad < line.size() ? Quoted(line[bad]) : "the line's end";
            return Fault(reader, ReportFault::NotHexBytes, static_cast<long>(bad) + 1, found + " where a hexadecimal digit goes");
        }
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
        if (at + 2 == line.size()) break;
        if (line[at + 2] != ',')
            return Fault(reader, ReportFault::NotHexBytes, static_cast<long>(at) + 3,
                         Quoted(line[at + 2]) + " where a comma or the line's end goes");
    }
    if (bytes.size() > static_cast<size_t>(SIM_MAX_FRAME))
        return Fault(reader, ReportFault::TooLong, 0,
                     std::to_string(bytes.size()) + " bytes, and no frame has more than " + std::to_string(SIM_MAX_FRAME));
    return true;
}

// What the simulator takes for a request, so that a line failing it could never be asked:
// start byte 00, a length field of at least 4 (operation, Z, R) that counts the bytes after
// it exactly, and the checksum of the bytes before the last.
bool IsRequest(ReportReader& reader, const ReplayBytes& b) {
    const int n = static_cast<int>(b.size());
    if (n < FRAME_OVERHEAD)
        return Fault(reader, ReportFault::NotARequest, 0,
                     std::to_string(n) + " bytes; a request has at least " + std::to_string(FRAME_OVERHEAD) +
                         " (start, address, length, operation, Z, R, checksum)");
    if (b[0] != 0) return Fault(reader, ReportFault::NotARequest, 0, "it starts with " + HexByte(b[0]) + ", a request with 00");
    const int lengthField = FrameLengthField(b.data());
    if (lengthField != n - FRAME_HEAD_SIZE)
        return Fault(reader, ReportFault::NotARequest, 0,
                     "its length field says " + std::to_string(lengthField) + " bytes follow it, and " +
                         std::to_string(n - FRAME_HEAD_SIZE) + " do");
    const unsigned char sum = FrameChecksum(b.data(), n - 1);
    if (sum != b[static_cast<size_t>(n - 1)])
        return Fault(reader, ReportFault::NotARequest, 0,
                     "its checksum is " + HexByte(b[static_cast<size_t>(n - 1)]) + ", and its bytes add up to " + HexByte(sum));
    return true;
}

void Answer(ReportReader& reader, const ReplayBytes& reply) {
    reader.table.requests[reader.request].answers.push_back(ReplayReply{reply, false});
    reader.requestPending = false;
}

// The texts that say which instrument the rows below are of, and that a reading failed: in
// code page 866 and in UTF-8.
std::string Cp866(const char* utf8) {
    char out[64];
    Utf8ToCp866(utf8, out, sizeof out);
    return out;
}

struct Marker {
    std::string cp866;
    std::string utf8;
};

const Marker& InstrumentMarker() {
    static const Marker m{Cp866("Прибор номер "), "Прибор номер "};
    return m;
}
const Marker& FoundMarker() {
    static const Marker m{Cp866("Обнаружен прибор номер "), "Обнаружен прибор номер "};
    return m;
}
const Marker& ErrorMarker() {
    static const Marker m{Cp866("Ошибка "), "Ошибка "};
    return m;
}

// The number after a marker the line starts with; -1 when it does not, or has no number there.
long NumberAfter(const std::string& line, const Marker& marker) {
    size_t at = 0;
    if (line.compare(0, marker.cp866.size(), marker.cp866) == 0) at = marker.cp866.size();
    else if (line.compare(0, marker.utf8.size(), marker.utf8) == 0) at = marker.utf8.size();
    else return -1;
    long number = 0;
    const size_t first = at;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && number < 100000; ++at) number = number * 10 + (line[at] - '0');
    if (at == first) return -1;
    if (at < line.size() && line[at] != ' ') return -1;  // "Приборы номер 3, 5" names no one instrument
    return number;
}

// "(Z=10h, R=0A0h):" or "(Z=0, R=0):" at the line's end: a reading's caption.
bool CaptionParameter(const std::string& line, int& z, int& r) {
    const size_t open = line.rfind("(Z=");
    if (open == std::string::npos) return false;
    size_t at = open + 3;
    const auto number = [&line, &at](int& value) {
        value = 0;
        const size_t first = at;
        for (int digit; at < line.size() && (digit = HexDigit(line[at])) >= 0 && value <= 0xFF; ++at) value = value * 16 + digit;
        if (at == first || value > 0xFF) return false;
        if (at < line.size() && line[at] == 'h') ++at;
        return true;
    };
    if (!number(z) || line.compare(at, 4, ", R=") != 0) return false;
    at += 4;
    return number(r) && line.compare(at, std::string::npos, "):") == 0;
}

// A reading of (captionZ, captionR) at the report's instrument that failed with code: its
// request takes its place among its answers.
void FailedReading(ReportReader& reader, long code) {
    unsigned char request[FRAME_OVERHEAD];
    const int n = BuildFrame(request, reader.address, OP_READ, reader.captionZ, reader.captionR, nullptr, 0);
    ReplayReply reply;
    if (code == RESULT_BAD_FRAME) {
        // An error reply of code 0 to the request, its checksum one off: no reply can be taken.
        const unsigned char zero = 0;
        unsigned char frame[FRAME_OVERHEAD + 1];
        const int length = BuildFrame(frame, reader.address, OP_ERROR_REPLY, reader.captionZ, reader.captionR, &zero, 1);
        frame[length - 1] = static_cast<unsigned char>(frame[length - 1] + 1);
        reply = ReplayReply{ReplayBytes(frame, frame + length), true};
    }
    reader.table.requests[ReplayBytes(request, request + n)].answers.push_back(reply);
}

// A line other than a frame line: it may name the instrument, be a reading's caption, or
// say that the reading of the caption just before failed.
void TakeTextLine(ReportReader& reader, const std::string& line) {
    const bool afterCaption = reader.captionPending;
    reader.captionPending = false;
    long number = NumberAfter(line, ErrorMarker());
    if (afterCaption && reader.address >= 0 &&
        (number == RESULT_NO_REPLY || number == RESULT_BAD_FRAME || number == RESULT_PORT_ERROR)) {
        FailedReading(reader, number);
        return;
    }
    if ((number = NumberAfter(line, InstrumentMarker())) >= 0 || (number = NumberAfter(line, FoundMarker())) >= 0) {
        reader.address = number <= 0xFF ? static_cast<int>(number) : -1;
        return;
    }
    reader.captionPending = CaptionParameter(line, reader.captionZ, reader.captionR);
}

bool TakeLine(ReportReader& reader) {
    std::string& line = reader.line;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (reader.lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // an editor's UTF-8 mark
    const bool request = line.compare(0, 2, "> ") == 0;
    const bool reply = line.compare(0, 2, "< ") == 0;
    ReplayBytes bytes;
    if (reply) {
        if (!reader.requestPending)
            return Fault(reader, ReportFault::ReplyWithoutRequest, 0, "");
        if (!FrameBytes(reader, line, bytes)) return false;
        Answer(reader, bytes);
        return true;
    }
    if (reader.requestPending) Answer(reader, ReplayBytes());  // a request shown without its reply
    if (!request) {
        TakeTextLine(reader, line);
        return true;
    }
    if (!FrameBytes(reader, line, bytes) || !IsRequest(reader, bytes)) return false;
    reader.request = bytes;
    reader.requestPending = true;
    reader.captionPending = false;
    reader.address = bytes[1];
    return true;
}

void NextLine(ReportReader& reader) {
    reader.line.clear();
    reader.lineCut = false;
    ++reader.lineNumber;
}

bool TakeCharacter(ReportReader& reader, char c) {
    if (c == '\n') {
        if (!TakeLine(reader)) return false;
        NextLine(reader);
    } else if (reader.line.size() < kReportLineKept) {
        reader.line += c;
    } else {
        reader.lineCut = true;
    }
    return true;
}

// A UTF-16 unit as UTF-8; half of a pair (a character beyond the first plane, none of which
// the program writes) as "?".
bool TakeUnit(ReportReader& reader, unsigned unit) {
    char bytes[3];
    int n = 1;
    if (unit >= 0xD800 && unit <= 0xDFFF)
        bytes[0] = '?';
    else
        n = EncodeUtf8(static_cast<char16_t>(unit), bytes);
    for (int i = 0; i < n; ++i)
        if (!TakeCharacter(reader, bytes[i])) return false;
    return true;
}

}  // namespace

bool ReadReportPiece(ReportReader& reader, const char* text, size_t count) {
    if (reader.error.fault != ReportFault::None) return false;
    for (size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (reader.units == ReportUnits::Unknown) {
            // The first two bytes tell: FF FE or FE FF is a UTF-16 mark, anything else bytes.
            if (!reader.holding) {
                reader.held = byte;
                reader.holding = true;
                continue;
            }
            reader.holding = false;
            const unsigned first = reader.held;
            if (first == 0xFF && byte == 0xFE) {
                reader.units = ReportUnits::Utf16Little;
                continue;
            }
            if (first == 0xFE && byte == 0xFF) {
                reader.units = ReportUnits::Utf16Big;
                continue;
            }
            reader.units = ReportUnits::Bytes;
            if (!TakeCharacter(reader, static_cast<char>(first))) return false;
        }
        if (reader.units == ReportUnits::Bytes) {
            if (!TakeCharacter(reader, static_cast<char>(byte))) return false;
            continue;
        }
        if (!reader.holding) {
            reader.held = byte;
            reader.holding = true;
            continue;
        }
        reader.holding = false;
        const unsigned low = reader.units == ReportUnits::Utf16Little ? reader.held : byte;
        const unsigned high = reader.units == ReportUnits::Utf16Little ? byte : reader.held;
        const unsigned unit = high << 8u | low;
        if (!TakeUnit(reader, unit)) return false;
    }
    return true;
}

bool FinishReport(ReportReader& reader) {
    if (reader.error.fault != ReportFault::None) return false;
    // A report of one byte; an odd byte at the end of UTF-16 is half a character, let go.
    if (reader.holding && reader.units == ReportUnits::Unknown && !TakeCharacter(reader, static_cast<char>(reader.held)))
        return false;
    reader.holding = false;
    if ((!reader.line.empty() || reader.lineCut) && !TakeLine(reader)) return false;  // a last line with no line end
    if (reader.requestPending) Answer(reader, ReplayBytes());
    if (reader.table.requests.empty()) {
        reader.error = ReportError{ReportFault::NoFrames, 0, 0, "no line starts with \"> \", and no reading failed"};
        return false;
    }
    return true;
}

std::string ReportErrorText(const ReportError& e) {
    const std::string where = "line " + std::to_string(e.line) + (e.column > 0 ? ", column " + std::to_string(e.column) : "");
    switch (e.fault) {
        case ReportFault::NotHexBytes:
            return where + ": not hexadecimal bytes separated by commas, two digits each: " + e.detail;
        case ReportFault::TooLong: return where + ": longer than any frame: " + e.detail;
        case ReportFault::NotARequest: return where + ": not a request frame: " + e.detail;
        case ReportFault::ReplyWithoutRequest:
            return where + ": a reply line (\"< \") with no request line (\"> \") just before it";
        case ReportFault::NoFrames:
            return "no exchanges in it (" + e.detail + "): not a report of the program's exchanges";
        case ReportFault::None: break;
    }
    return "no fault";
}

ReplayAnswer NextAnswer(ReplayTable& table, const unsigned char* request, int count, ReplayBytes& reply) {
    reply.clear();
    const auto found = table.requests.find(ReplayBytes(request, request + count));
    if (found == table.requests.end()) return ReplayAnswer::NotInReport;
    ReplayAnswers& a = found->second;
    const ReplayReply& due = a.answers[a.next < a.answers.size() ? a.next : a.answers.size() - 1];
    if (a.next < a.answers.size()) ++a.next;
    reply = due.bytes;
    if (due.badFrame) return ReplayAnswer::BadFrame;
    return reply.empty() ? ReplayAnswer::Silence : ReplayAnswer::Reply;
}
