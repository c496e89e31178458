// The report reader of --replay from any bytes, in pieces of any size: it reads the same as
// from the whole text; every request it keeps is one the simulator's parser takes whole, every
// reply fits a frame; the table written back as a report reads as the same table; each
// request's answers come in order, then the last again; and the faults on any reply stay in
// the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/instrument.h"
#include "sim/replay.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Read(const char* text, std::size_t size, std::size_t piece, ReportReader& reader) {
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        if (!ReadReportPiece(reader, text + at, n)) return false;
    }
    return FinishReport(reader);
}

std::string Hex(const ReplayBytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += ',';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

bool SameAnswers(const ReplayTable& a, const ReplayTable& b) {
    if (a.requests.size() != b.requests.size()) return false;
    for (auto i = a.requests.begin(), j = b.requests.begin(); i != a.requests.end(); ++i, ++j)
        if (i->first != j->first || i->second.answers != j->second.answers) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses the size of the pieces: 1 to 256 bytes.
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    ReportReader pieces;
    ReportReader whole;
    const bool usable = Read(text, length, static_cast<std::size_t>(data[0]) + 1, pieces);
    Check(usable == Read(text, length, length == 0 ? 1 : length, whole));
    Check(SameAnswers(pieces.table, whole.table));
    Check(ReportErrorText(pieces.error) == ReportErrorText(whole.error));
    if (!usable) {
        Check(pieces.error.fault != ReportFault::None && pieces.error.line >= 0 && pieces.error.column >= 0);
        Check(pieces.error.line <= pieces.lineNumber);
        return 0;
    }

    std::string written;
    static Request request;
    static unsigned char out[SIM_MAX_JUNK + SIM_MAX_FRAME];
    static InstrumentModel model;
    InitModel(model);
    model.corrupt = Corruption::Checksum;
    model.lengthField = 0xFFFF;
    model.shortBy = 3;
    model.junkLength = SIM_MAX_JUNK;
    for (const auto& entry : pieces.table.requests) {
        const ReplayBytes& asked = entry.first;
        const std::vector<ReplayReply>& answers = entry.second.answers;
        int used = 0;
        Check(ParseRequest(asked.data(), static_cast<int>(asked.size()), request, used) == ParseResult::Complete);
        Check(used == static_cast<int>(asked.size()));
        Check(!answers.empty());
        for (const ReplayReply& answer : answers) {
            const ReplayBytes& bytes = answer.bytes;
            Check(bytes.size() <= static_cast<std::size_t>(SIM_MAX_FRAME));
            if (answer.badFrame) {
                // Only a failed reading stands for a bad frame: a plain read, written back as one.
                Check(asked.size() == 8 && asked[4] == 0x10 && !bytes.empty());
                written += "\x8F\xE0\xA8\xA1\xAE\xE0 \xAD\xAE\xAC\xA5\xE0 " + std::to_string(asked[1]) + " \r\n" +
                           "(Z=" + Hex({asked[5]}) + "h, R=" + Hex({asked[6]}) + "h):\r\n\x8E\xE8\xA8\xA1\xAA\xA0 257\r\n";
            } else {
                written += "> " + Hex(asked) + "\r\n" + (bytes.empty() ? std::string() : "< " + Hex(bytes) + "\r\n");
            }
            const int n = WithFaults(model, request, bytes.data(), static_cast<int>(bytes.size()), out);
            Check(n >= SIM_MAX_JUNK && n <= SIM_MAX_JUNK + static_cast<int>(bytes.size()));
        }
        ReplayBytes reply;
        for (std::size_t k = 0; k <= answers.size(); ++k) {
            const ReplayReply& due = answers[k < answers.size() ? k : answers.size() - 1];
            const ReplayAnswer answer = NextAnswer(pieces.table, asked.data(), static_cast<int>(asked.size()), reply);
            const ReplayAnswer kind = due.badFrame         ? ReplayAnswer::BadFrame
                                      : due.bytes.empty() ? ReplayAnswer::Silence
                                                          : ReplayAnswer::Reply;
            Check(answer == kind && reply == due.bytes);
        }
    }
    ReportReader again;
    Check(Read(written.data(), written.size(), written.size(), again));
    Check(SameAnswers(again.table, pieces.table));
    return 0;
}
