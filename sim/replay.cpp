#include "sim/replay.h"

#include <cstdio>

#include "link/frame.h"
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
            const std::string found = bad < line.size() ? "'" + line.substr(bad, 1) + "'" : "the line's end";
            return Fault(reader, ReportFault::NotHexBytes, static_cast<long>(bad) + 1, found + " where a hexadecimal digit goes");
        }
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
        if (at + 2 == line.size()) break;
        if (line[at + 2] != ',')
            return Fault(reader, ReportFault::NotHexBytes, static_cast<long>(at) + 3,
                         "'" + line.substr(at + 2, 1) + "' where a comma or the line's end goes");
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
    reader.table.requests[reader.request].answers.push_back(reply);
    reader.requestPending = false;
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
    if (!request) return true;
    if (!FrameBytes(reader, line, bytes) || !IsRequest(reader, bytes)) return false;
    reader.request = bytes;
    reader.requestPending = true;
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

// A UTF-16 unit as the one character a frame line can hold: ASCII as it is, anything else "?".
char FromUnit(unsigned unit) { return unit < 0x80 ? static_cast<char>(unit) : '?'; }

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
        if (!TakeCharacter(reader, FromUnit(unit))) return false;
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
        reader.error = ReportError{ReportFault::NoFrames, 0, 0, "no line starts with \"> \""};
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
            return "no frames in it (" + e.detail + "): not a report of the program's exchanges";
        case ReportFault::None: break;
    }
    return "no fault";
}

ReplayAnswer NextAnswer(ReplayTable& table, const unsigned char* request, int count, ReplayBytes& reply) {
    reply.clear();
    const auto found = table.requests.find(ReplayBytes(request, request + count));
    if (found == table.requests.end()) return ReplayAnswer::NotInReport;
    ReplayAnswers& a = found->second;
    reply = a.answers[a.next < a.answers.size() ? a.next : a.answers.size() - 1];
    if (a.next < a.answers.size()) ++a.next;
    return reply.empty() ? ReplayAnswer::Silence : ReplayAnswer::Reply;
}
