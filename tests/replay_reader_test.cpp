// Reading a report to play back: which lines are frames, what makes a report unusable, and
// the order in which a request gets its replies; and the simulator refusing what it cannot use.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/replay.h"
#include "tests/cp866.h"
#include "tests/process.h"
#include "tests/pty_instrument.h"

namespace {

// Writes each byte as two uppercase hex digits, with the separator only between bytes. For
// example, {0x00, 0x1A} with "," gives "00,1A", and an empty vector gives "". Since silence is
// stored as empty bytes, it shows as "" in Show.
std::string Hex(const Bytes& bytes, const char* separator) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += (i > 0 ? separator : "") + std::string(two);
    }
    return text;
}

// The program's frames: the name and EMF requests to address 1 and their replies.
const Bytes kNameAsk = WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00});
// The two-byte little-endian length field at indexes 2 and 3 counts the bytes after it, checksum
// included: 0x10, 0, 0, 'p', 'H' and the checksum make 6.
const Bytes kNameSays = WithChecksum({0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 'p', 'H'});
const Bytes kEmfAsk = WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x10});
const Bytes kEmfSays = WithChecksum({0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x10, 0x00, 0x00, 0xC8, 0x41, 0x00});
// 0x40 in place of 0x10 makes this an error reply; its one data byte, 4, is the code the report's
// error line names for it.
const Bytes kEmfFails = WithChecksum({0x00, 0x01, 0x05, 0x00, 0x40, 0x10, 0x10, 0x04});

// Report lines as the program writes them: a prefix and a blank, then comma-separated bytes. The
// reader's frame lines have this form and no other.
std::string Ask(const Bytes& b) { return "> " + Hex(b, ","); }
std::string Says(const Bytes& b) { return "< " + Hex(b, ","); }

// A table as text: each request's answers in order, "" for silence, "bad " and its bytes for
// the bad frame standing for one.
using Shown = std::map<std::string, std::vector<std::string>>;

// Keys are the request bytes with spaces, and the map's ordering makes the comparison independent
// of the order in which requests first appear in the report. Within each request the answers keep
// their recorded order.
Shown Show(const ReplayTable& table) {
    Shown shown;
    for (const auto& entry : table.requests)
        for (const ReplayReply& answer : entry.second.answers)
            shown[Hex(entry.first, " ")].push_back((answer.badFrame ? "bad " : "") + Hex(answer.bytes, " "));
    return shown;
}

// A read request to (address, z, r), as the rules build it.
Bytes ReadRequest(int address, int z, int r) {
    // Length 4 counts 0x10, z, r and the checksum that WithChecksum appends. ReadRequest(1, 0, 0)
    // equals kNameAsk, and ReadRequest(1, 0x10, 0x10) equals kEmfAsk.
    return WithChecksum({0x00, static_cast<unsigned char>(address), 0x04, 0x00, 0x10, static_cast<unsigned char>(z),
                         static_cast<unsigned char>(r)});
}

// What stands for a bad frame to that request: an error reply of code 0 whose checksum is one off.
std::string BadFrameFor(int address, int z, int r) {
    Bytes frame = WithChecksum({0x00, static_cast<unsigned char>(address), 0x05, 0x00, 0x40,
                                static_cast<unsigned char>(z), static_cast<unsigned char>(r), 0x00});
    // The cast keeps the sum in a byte, so a checksum of 0xFF becomes 0x00 rather than a wider
    // value.
    frame.back() = static_cast<unsigned char>(frame.back() + 1);
    return "bad " + Hex(frame, " ");
}

// The table and error are copied out of the reader whatever `usable` says, so tests can check what
// a rejected report left behind.
struct Read {
    bool usable = false;
    ReplayTable table;
    ReportError error;
};

// The report fed in pieces of `piece` bytes (0: all at once).
Read ReadReport(const std::string& text, size_t piece = 0) {
    // Pieces are fed in order to one reader. A piece of size 0 steps by the whole text, so the
    // loop makes one call. The std::min clips the last piece: 10 bytes in pieces of 4 are fed as
    // 4, 4 and 2. An empty text makes no call, and FinishReport alone decides.
    ReportReader reader;
    bool usable = true;
    for (size_t at = 0; usable && at < text.size(); at += piece == 0 ? text.size() : piece)
        usable = ReadReportPiece(reader, text.data() + at, std::min(piece == 0 ? text.size() : piece, text.size() - at));
    // FinishReport is reached only if every piece was accepted; the && short-circuits past it once
    // a piece fails.
    usable = usable && FinishReport(reader);
    return {usable, reader.table, reader.error};
}

// UTF-8 text as UTF-16 with its byte order mark, little or big end first (the text's
// characters are all in the first plane).
std::string Utf16(const std::string& utf8, bool little) {
    // Decodes UTF-8 sequences of one to three bytes only. A four-byte lead byte (0xF0 and above)
    // takes the three-byte branch, so it is not handled. Each code point becomes one 16-bit unit.
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        unsigned unit = c;
        size_t more = 0;
        // For 'П' (D0 9F), the lead byte gives 0x10 with one continuation, and 0x10 << 6 | 0x1F =
        // 0x41F. Little end first, that is written as 1F 04.
        if (c >= 0xE0) unit = c & 0x0Fu, more = 2;
        else if (c >= 0xC0) unit = c & 0x1Fu, more = 1;
        for (size_t k = 1; k <= more; ++k) unit = unit << 6u | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += more + 1;
        // For ASCII, `more` stays 0 and the high byte is 0, so 'A' becomes 41 00 or 00 41.
        const char high = static_cast<char>(unit >> 8u), low = static_cast<char>(unit & 0xFFu);
        out += little ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

// One report that must be usable: `table` is the Show form that reading it must yield.
struct GoodReport {
    const char* what;
    std::string text;
    Shown table;
};

std::vector<GoodReport> GoodReports() {
    const std::string name = Hex(kNameAsk, " ");
    const std::string emf = Hex(kEmfAsk, " ");
    // A request whose length field is 5, for one data byte; its key in the table keeps that byte.
    const Bytes withData = WithChecksum({0x00, 0x01, 0x05, 0x00, 0x10, 0x20, 0x01, 0x99});
    // The expectations fix the rules for failed readings. Error 256 and error 258 right after a
    // caption each add silence, and 257 adds a bad frame, to the read request for the caption's Z
    // and R. That request goes to the instrument named by the latest instrument line or, failing
    // that, to the address of the last request shown. An error line that does not directly follow
    // its caption adds nothing, and neither does one with another code. A caption whose Z or R is
    // no byte adds nothing.
    return {
        {"the dialogue in code page 866 with CRLF",
         Cp866("Поиск прибора в последовательном порту 1: \r\n.\r\nОбнаружен прибор номер 1 \r\n\n"
               "Наименование прибора (Z=0, R=0):\r\n") +
             Ask(kNameAsk) + "\r\n" + Says(kNameSays) + "\r\n" + Cp866("Данные (строка ASCII): pH\n\r\n") +
             Cp866("ЭДС первого канала (Z=10h, R=10h):\r\n") + Ask(kEmfAsk) + "\r\n" + Says(kEmfFails) + "\r\n" +
             Cp866("Ошибка 4 - данные не готовы.\r\n"),
         {{name, {Hex(kNameSays, " ")}}, {emf, {Hex(kEmfFails, " ")}}}},
        {"UTF-8 with LF",
         "Прибор номер 1 в последовательном порту 7 \n\nНаименование прибора (Z=0, R=0):\n" + Ask(kNameAsk) + "\n" +
             Says(kNameSays) + "\nДанные (строка ASCII): pH\n\n",
         {{name, {Hex(kNameSays, " ")}}}},
        {"UTF-16, little end first, as Windows PowerShell saves it",
         Utf16("Прибор номер 1 в последовательном порту 7 \r\n\r\nНаименование прибора (Z=0, R=0):\r\n" + Ask(kNameAsk) +
                   "\r\n" + Says(kNameSays) + "\r\nЭДС первого канала (Z=10h, R=10h):\r\nОшибка 256 - нет связи\r\n",
               true),
         {{name, {Hex(kNameSays, " ")}}, {emf, {""}}}},
        {"UTF-16, big end first", Utf16(Ask(kNameAsk) + "\n" + Says(kNameSays) + "\n", false),
         {{name, {Hex(kNameSays, " ")}}}},
        {"the dialogue's failed readings: no reply, a bad frame, a port error",
         Cp866("\r\nОбнаружен прибор номер 1 \r\n\nНаименование прибора (Z=0, R=0):\r\n") + Ask(kNameAsk) + "\r\n" +
             Says(kNameSays) + "\r\n" + Cp866("Данные (строка ASCII): pH\n\r\nЭДС первого канала (Z=10h, R=10h):\r\n"
                                                "Ошибка 256 - нет связи\r\npX/pH первого канала (Z=10h, R=30h):\r\n"
                                                "Ошибка 257 - ошибка пакета\xC2\xA0\r\nТемпература (Z=0A0h, R=20h):\r\n"
                                                "Ошибка 258 - ошибка COM порта\xC2\xA0\r\n"),
         {{name, {Hex(kNameSays, " ")}}, {emf, {""}}, {Hex(ReadRequest(1, 0x10, 0x30), " "), {BadFrameFor(1, 0x10, 0x30)}},
          {Hex(ReadRequest(1, 0xA0, 0x20), " "), {""}}}},
        {"a watch of two instruments, one silent, in UTF-8: each failed reading at its instrument",
         "Приборы номер 1, 5 в последовательном порту 1 \n\n12:00:00.000\nПрибор номер 1 в последовательном порту 1 \n\n"
         "Параметр (Z=10h, R=10h):\n" + Ask(kEmfAsk) + "\n" + Says(kEmfSays) + "\nДанные (float): 25.\n\n"
         "Прибор номер 5 в последовательном порту 1 \n\nПараметр (Z=10h, R=10h):\nОшибка 256 - нет связи\n"
         "12:00:01.000\nПрибор номер 1 в последовательном порту 1 \n\nПараметр (Z=10h, R=10h):\nОшибка 256 - нет связи\n"
         "Прибор номер 5 в последовательном порту 1 \n\nПараметр (Z=10h, R=10h):\nОшибка 256 - нет связи\n"
         "12:00:02.000\nПрибор номер 1 в последовательном порту 1 \n\nПараметр (Z=10h, R=10h):\n" + Ask(kEmfAsk) + "\n" +
             Says(kEmfFails) + "\n",
         {{emf, {Hex(kEmfSays, " "), "", Hex(kEmfFails, " ")}}, {Hex(ReadRequest(5, 0x10, 0x10), " "), {"", ""}}}},
        {"a failed reading at the instrument of the last request shown, and only right after its caption",
         Ask(kNameAsk) + "\n" + Says(kNameSays) + "\nПараметр (Z=0A0h, R=FFh):\nОшибка 256 - нет связи\n"
         "Ошибка 256 - нет связи\nПараметр (Z=10h, R=10h):\n\nОшибка 256 - нет связи\n"
         "Параметр (Z=10h, R=10h):\nОшибка 4 - данные не готовы.\n",
         {{name, {Hex(kNameSays, " ")}}, {Hex(ReadRequest(1, 0xA0, 0xFF), " "), {""}}}},
        {"a byte order mark, blanks at the line ends, lowercase digits",
         "\xEF\xBB\xBF> 00,01,04,00,10,00,00,15 \t\r\n< 00,01,06,00,10,00,00,70,48,cf  \r\n",
         {{name, {Hex(kNameSays, " ")}}}},
        {"a request asked again gets each reply in turn",
         Ask(kEmfAsk) + "\n" + Says(kEmfSays) + "\n" + Ask(kNameAsk) + "\n" + Says(kNameSays) + "\n" + Ask(kEmfAsk) +
             "\n" + Says(kEmfFails) + "\n",
         {{name, {Hex(kNameSays, " ")}}, {emf, {Hex(kEmfSays, " "), Hex(kEmfFails, " ")}}}},
        {"a request line with no reply line after it is silence",
         Ask(kEmfAsk) + "\n" + Cp866("Ошибка 256 - нет связи") + "\n" + Ask(kEmfAsk) + "\n" + Ask(kNameAsk) + "\n" +
             Says(kNameSays) + "\n" + Ask(kEmfAsk) + "\n",
         {{name, {Hex(kNameSays, " ")}}, {emf, {"", "", ""}}}},
        {"a last line with no line end", Ask(kNameAsk) + "\r\n" + Says(kNameSays), {{name, {Hex(kNameSays, " ")}}}},
        {"lines that only look like frames",
         ">" + Hex(kEmfAsk, ",") + "\n >" + Ask(kEmfAsk) + "\n<\n>\nДанные (строка ASCII): " + Ask(kEmfAsk) + "\n" +
             Ask(kNameAsk) + "\n" + Says(kNameSays) + "\n",
         {{name, {Hex(kNameSays, " ")}}}},
        {"a request with data; a reply that is no frame", Ask(withData) + "\n< 41,42\n",
         {{Hex(withData, " "), {"41 42"}}}},
    };
}

// `line` and `column` are 0 when the fault has no place (no frames at all). `column` is 0 when the
// fault is the whole line.
struct BadReport {
    const char* what;
    std::string text;
    ReportFault fault;
    long line;
    long column;
};

std::vector<BadReport> BadReports() {
    // A reply line of SIM_MAX_FRAME + 1 zero bytes, one more than a frame may hold. The first byte
    // follows the blank after the prefix and the rest follow commas: for three bytes it would be
    // "< 00,00,00".
    std::string longest = Ask(kNameAsk) + "\n<";
    for (int i = 0; i < SIM_MAX_FRAME + 1; ++i) longest += i == 0 ? " 00" : ",00";
    // Columns count characters from 1, not bytes. In "> 00,1,04" the comma at column 7 stands
    // where a second digit goes. In "…,15," column 27 is just past the trailing comma. In the
    // UTF-16 case 'Б' is character 25 even though it takes more bytes. The 5002-digit line is
    // reported as too long at column 0 rather than as bad digits.
    return {
        {"nothing", "", ReportFault::NoFrames, 0, 0},
        {"text alone", Cp866("Ошибка 256 - нет связи\r\n"), ReportFault::NoFrames, 0, 0},
        {"failed readings of no known instrument",
         Cp866("Приборы номер 3, 5 в последовательном порту 1 \r\n\r\nЭДС первого канала (Z=10h, R=10h):\r\n"
               "Ошибка 256 - нет связи\r\nПрибор номер 300 в последовательном порту 1 \r\n"
               "ЭДС первого канала (Z=10h, R=10h):\r\nОшибка 256 - нет связи\r\n"),
         ReportFault::NoFrames, 0, 0},
        {"captions whose parameter is no byte",
         Cp866("Прибор номер 3 в последовательном порту 1 \r\nПараметр (Z=100h, R=10h):\r\nОшибка 256 - нет связи\r\n"
               "Параметр (Z=10h, R=1G):\r\nОшибка 256 - нет связи\r\nПараметр (Z=10h, R=10h): x\r\nОшибка 256\r\n"),
         ReportFault::NoFrames, 0, 0},
        {"one byte", ">", ReportFault::NoFrames, 0, 0},
        {"UTF-16 whose frame line holds a character beyond ASCII",
         Utf16("text\r\n> 00,01,04,00,10,00,00,1Б\r\n", true), ReportFault::NotHexBytes, 2, 25},
        {"a prefix alone is no frame line", "> \r\n<\r\n", ReportFault::NoFrames, 0, 0},
        {"bytes apart by spaces", "> 00 01 04 00 10 00 00 15\r\n", ReportFault::NotHexBytes, 1, 5},
        {"a byte of one digit", "> 00,1,04,00,10,00,00,15\r\n", ReportFault::NotHexBytes, 1, 7},
        {"a letter that is no digit", "text\n> 0G,01,04,00,10,00,00,15\n", ReportFault::NotHexBytes, 2, 4},
        {"a comma at the end", "> 00,01,04,00,10,00,00,15,\n", ReportFault::NotHexBytes, 1, 27},
        {"two blanks after the prefix", ">  00,01,04,00,10,00,00,15\n", ReportFault::NotHexBytes, 1, 3},
        {"a reply line with no digits", Ask(kNameAsk) + "\n< x\n", ReportFault::NotHexBytes, 2, 3},
        {"a reply first", Says(kNameSays) + "\r\n", ReportFault::ReplyWithoutRequest, 1, 0},
        {"a reply after text", Ask(kNameAsk) + "\r\ntext\r\n" + Says(kNameSays) + "\r\n", ReportFault::ReplyWithoutRequest,
         3, 0},
        {"two replies to one request", Ask(kNameAsk) + "\n" + Says(kNameSays) + "\n" + Says(kNameSays) + "\n",
         ReportFault::ReplyWithoutRequest, 3, 0},
        {"seven bytes", "> 00,01,04,00,10,00,15\n", ReportFault::NotARequest, 1, 0},
        {"a start byte other than 00", "> 01,01,04,00,10,00,00,16\n", ReportFault::NotARequest, 1, 0},
        {"a length field counting 5 bytes where 4 follow", "> 00,01,05,00,10,00,00,16\n", ReportFault::NotARequest, 1, 0},
        {"a wrong checksum", "> 00,01,04,00,10,00,00,16\n", ReportFault::NotARequest, 1, 0},
        {"a reply of 1033 bytes", longest + "\n", ReportFault::TooLong, 2, 0},
        {"a request line longer than any", "> 00" + std::string(5000, '0') + "\n", ReportFault::TooLong, 1, 0},
    };
}

}  // namespace

// The error text is printed only to explain a failure; for a good report it should say nothing
// useful.
TEST(ReportReader, TakesTheFrameLinesAndNothingElse) {
    for (const GoodReport& c : GoodReports()) {
        const Read read = ReadReport(c.text);
        EXPECT_TRUE(read.usable) << c.what << ": " << ReportErrorText(read.error);
        EXPECT_EQ(c.table, Show(read.table)) << c.what;
    }
}

// Bad reports are included too, so a fault's line, column and message must not depend on where the
// text was cut. Pieces of 1 byte split every CRLF, every UTF-8 sequence and every UTF-16 unit.
TEST(ReportReader, ReadsTheSameInPiecesOfAnySize) {
    std::vector<std::string> texts;
    for (const GoodReport& c : GoodReports()) texts.push_back(c.text);
    for (const BadReport& c : BadReports()) texts.push_back(c.text);
    for (const std::string& text : texts) {
        const Read whole = ReadReport(text);
        for (size_t piece = 1; piece <= 9; ++piece) {
            const Read read = ReadReport(text, piece);
            EXPECT_EQ(whole.usable, read.usable) << text << " in pieces of " << piece;
            EXPECT_EQ(Show(whole.table), Show(read.table)) << text << " in pieces of " << piece;
            EXPECT_EQ(ReportErrorText(whole.error), ReportErrorText(read.error)) << text << " in pieces of " << piece;
        }
    }
}

TEST(ReportReader, NamesTheLineOfAReportItCannotUse) {
    for (const BadReport& c : BadReports()) {
        const Read read = ReadReport(c.text);
        EXPECT_FALSE(read.usable) << c.what;
        EXPECT_EQ(c.fault, read.error.fault) << c.what << ": " << ReportErrorText(read.error);
        EXPECT_EQ(c.line, read.error.line) << c.what;
        EXPECT_EQ(c.column, read.error.column) << c.what;
        const std::string where = c.line == 0 ? "no exchanges" : "line " + std::to_string(c.line) + (c.column > 0 ? ", column " + std::to_string(c.column) + ":" : ":");
        EXPECT_EQ(0u, ReportErrorText(read.error).find(where)) << c.what << ": " << ReportErrorText(read.error);
    }
}

// A UTF-16 unit that is half of a pair (a character beyond the first plane, which the program
// never writes) is read as '?': in a frame line it is named so, at its column; in any other
// line it is text like the rest.
TEST(ReportReader, HalfOfASurrogatePairIsAQuestionMark) {
    // The text in UTF-16, little end first, with the units put in where "#" stands.
    const auto withUnits = [](const std::string& text, std::initializer_list<unsigned> units) {
        // Raw units are written low byte first to match the little-endian text around them. The
        // second Utf16 call starts with its own byte order mark, which substr(2) drops so only the
        // first one remains.
        const size_t at = text.find('#');
        std::string middle;
        for (const unsigned unit : units)
            middle += std::string{static_cast<char>(unit & 0xFFu), static_cast<char>(unit >> 8u)};
        return Utf16(text.substr(0, at), true) + middle + Utf16(text.substr(at + 1), true).substr(2);
    };
    const std::string wanted =
        "line 2, column 25: not hexadecimal bytes separated by commas, two digits each: '?' where a hexadecimal digit goes";
    // The first and last units of the high range (D800–DBFF) and of the low range (DC00–DFFF).
    for (const unsigned unit : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu}) {
        const Read read = ReadReport(withUnits("text\r\n> 00,01,04,00,10,00,00,1#\r\n", {unit}));
        EXPECT_FALSE(read.usable) << std::hex << unit;
        EXPECT_EQ(wanted, ReportErrorText(read.error)) << std::hex << unit;
    }
    // Even a well-formed pair is not joined into one character. The first half is already the '?'
    // at column 25, so the message is the same as for a lone half.
    const Read pair = ReadReport(withUnits("text\r\n> 00,01,04,00,10,00,00,1#\r\n", {0xD83Du, 0xDE00u}));
    EXPECT_EQ(wanted, ReportErrorText(pair.error)) << "each half of a pair";

    // A lone half in a text line neither spoils the report nor shifts the frame lines after it.
    const Read text = ReadReport(withUnits("note #\r\n" + Ask(kNameAsk) + "\r\n" + Says(kNameSays) + "\r\n", {0xDE00u}));
    EXPECT_TRUE(text.usable) << ReportErrorText(text.error);
    EXPECT_EQ((Shown{{Hex(kNameAsk, " "), {Hex(kNameSays, " ")}}}), Show(text.table));
}

TEST(ReportReader, TakesNoMorePiecesOnceAtFault) {
    ReportReader reader;
    EXPECT_FALSE(ReadReportPiece(reader, "< 00\n", 5));
    EXPECT_FALSE(ReadReportPiece(reader, "> 00,01,04,00,10,00,00,15\n", 26));
    EXPECT_FALSE(FinishReport(reader));
    EXPECT_EQ(ReportFault::ReplyWithoutRequest, reader.error.fault);
    EXPECT_EQ(1, reader.error.line);
    EXPECT_TRUE(reader.table.requests.empty());
}

TEST(ReplayLookup, RepliesInTheReportsOrderThenTheLastAgain) {
    // Recorded answers for the EMF request: its reply, then silence (the next line is a request),
    // then the failing reply, then a bad frame (the 257 line after its caption, at address 1 from
    // the last request shown), then its reply again. The name request gets only silence.
    const Read read = ReadReport(Ask(kEmfAsk) + "\n" + Says(kEmfSays) + "\n" + Ask(kEmfAsk) + "\n" + Ask(kEmfAsk) + "\n" +
                                 Says(kEmfFails) + "\n" + Ask(kNameAsk) + "\n" + Cp866("ЭДС первого канала (Z=10h, R=10h):\n") +
                                 Cp866("Ошибка 257 - ошибка пакета\n") + Ask(kEmfAsk) + "\n" + Says(kEmfSays) + "\n");
    ASSERT_TRUE(read.usable) << ReportErrorText(read.error);
    // A non-const copy, because successive calls for the same request must give different answers,
    // so the lookup has state to advance.
    ReplayTable table = read.table;
    struct Step { Bytes request; ReplayAnswer answer; Bytes reply; };
    const Bytes nameAt2 = WithChecksum({0x00, 0x02, 0x04, 0x00, 0x10, 0x00, 0x00});
    // The bad frame the lookup hands back has the form BadFrameFor describes: an error reply of
    // code 0 with its checksum one higher.
    Bytes bad = WithChecksum({0x00, 0x01, 0x05, 0x00, 0x40, 0x10, 0x10, 0x00});
    bad.back() = static_cast<unsigned char>(bad.back() + 1);
    // The EMF request runs through its five answers, then repeats the last. The name request's
    // only answer, silence, comes again. A different address, or the EMF request missing its
    // checksum byte, is not in the report.
    const Step steps[] = {
        {kEmfAsk, ReplayAnswer::Reply, kEmfSays},    {kNameAsk, ReplayAnswer::Silence, {}},
        {kEmfAsk, ReplayAnswer::Silence, {}},        {kEmfAsk, ReplayAnswer::Reply, kEmfFails},
        {kEmfAsk, ReplayAnswer::BadFrame, bad},      {kNameAsk, ReplayAnswer::Silence, {}},
        {nameAt2, ReplayAnswer::NotInReport, {}},    {kEmfAsk, ReplayAnswer::Reply, kEmfSays},
        {kEmfAsk, ReplayAnswer::Reply, kEmfSays},
        {Bytes(kEmfAsk.begin(), kEmfAsk.end() - 1), ReplayAnswer::NotInReport, {}},
    };
    int n = 0;
    for (const Step& s : steps) {
        // Prefilled with 0xEE so that an answer which should leave no bytes (silence, not in
        // report) fails if stale bytes remain.
        ReplayBytes reply{0xEE};
        EXPECT_EQ(s.answer, NextAnswer(table, s.request.data(), static_cast<int>(s.request.size()), reply)) << "step " << n;
        EXPECT_EQ(s.reply, reply) << "step " << n;
        ++n;
    }
}

// A replayed reply may be any bytes, shorter than a frame too: the faults touch only the
// fields it has.
TEST(SimInstrument, FaultsTouchOnlyTheFieldsAReplayedReplyHas) {
    // `reply` is what the replay gives, and `sent` is what must follow the one junk byte after the
    // faults act on it. Cases testing another field pass -1 for the length field and 0 for
    // shortBy.
    struct Case {
        const char* what;
        Corruption corrupt;
        int lengthField;
        int shortBy;
        Bytes reply;
        Bytes sent;
    };
    // Five bytes do not reach R, so the reply goes out unchanged. Two bytes have the address at
    // index 1, and only it changes. Of the 16-bit length, only the low byte 0x34 fits in three
    // bytes. Shortening by 5 leaves nothing of a 3-byte reply, rather than a negative count.
    const Case cases[] = {
        {"checksum of one byte", Corruption::Checksum, -1, 0, {0x00}, {0x5A}},
        {"R of five bytes", Corruption::R, -1, 0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {"address of two bytes", Corruption::Address, -1, 0, {0x00, 0x01}, {0x00, 0x00}},
        {"length of three bytes", Corruption::None, 0x1234, 0, {0, 1, 2}, {0, 1, 0x34}},
        {"shorter by more than it has", Corruption::None, -1, 5, {0, 1, 2}, {}},
    };
    Request request{};
    request.z = 0x10;
    request.r = 0x10;
    for (const Case& c : cases) {
        InstrumentModel model;
        InitModel(model);
        model.corrupt = c.corrupt;
        model.lengthField = c.lengthField;
        model.shortBy = c.shortBy;
        model.junk[0] = 0xEE;
        model.junkLength = 1;
        // Room for the most junk and the largest frame together, so whatever WithFaults writes
        // fits.
        unsigned char out[SIM_MAX_JUNK + SIM_MAX_FRAME];
        const int n = WithFaults(model, request, c.reply.data(), static_cast<int>(c.reply.size()), out);
        // The junk byte leads the output in every case, whatever the faults do to the reply.
        Bytes expected{0xEE};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(expected, Bytes(out, out + n)) << c.what;
    }
}

// ---- the simulator program given a report ---------------------------------------------

namespace {

// Names are made unique by the process id and a counter, so reports from several cases do not
// collide. Binary mode writes CRLF and code page 866 bytes unchanged.
std::string TempReport(const std::string& text) {
    static int count = 0;
    const std::string path =
        testing::TempDir() + "trivelon-replay-" + std::to_string(getpid()) + "-" + std::to_string(count++) + ".txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Options come before "--", and /bin/true is the program given after it. The tests here check only
// the simulator's set-up result and messages.
ProcessRun Simulator(const std::vector<std::string>& options) {
    ProcessSetup setup;
    setup.args = {SIM_PATH};
    setup.args.insert(setup.args.end(), options.begin(), options.end());
    setup.args.insert(setup.args.end(), {"--", "/bin/true"});
    return RunProcess(setup, 10);
}

}  // namespace

// Exit code 2 marks a set-up error. The message must name the option and path, then the place and
// fault as the reader words it.
TEST(SimReplay, AReportItCannotUseIsASetUpErrorNamingTheLine) {
    struct Case {
        const char* what;
        std::string text;
        std::string says;
    };
    const Case cases[] = {
        {"no frames", Cp866("Поиск прибора в последовательном порту 1: \r\n") + std::string(256, '.') + "\r\n",
         "no exchanges in it"},
        {"not hexadecimal bytes", Ask(kNameAsk) + "\r\n< 00;01\r\n", "line 2, column 5: not hexadecimal bytes"},
        {"not a request", "text\n> 00,01,04,00,10,00,00,16\n", "line 2: not a request frame"},
        {"a reply first", Says(kNameSays) + "\n", "line 1: a reply line"},
    };
    for (const Case& c : cases) {
        const std::string path = TempReport(c.text);
        const ProcessRun run = Simulator({"--replay", path});
        EXPECT_EQ(2, run.exitCode) << c.what;
        EXPECT_NE(std::string::npos, run.err.find("--replay " + path + ": " + c.says)) << c.what << ": " << run.err;
        std::remove(path.c_str());
    }
    // A missing file and a directory both fail at reading, before any parsing, and report "cannot
    // read" instead of a place in the report.
    for (const std::string& path : {testing::TempDir() + "trivelon-no-such-report.txt", testing::TempDir()}) {
        const ProcessRun run = Simulator({"--replay", path});
        EXPECT_EQ(2, run.exitCode) << path;
        EXPECT_NE(std::string::npos, run.err.find("cannot read --replay " + path)) << run.err;
    }
}

// The report alone stands for the instrument, so every option that shapes the model's instrument
// is refused alongside --replay with exit code 2.
TEST(SimReplay, GoesWithTheFaultsAndTheLineButNoInstrumentOfTheModel) {
    const std::string path = TempReport(Ask(kNameAsk) + "\n" + Says(kNameSays) + "\n");
    const std::string log = path + ".log";
    const std::vector<std::vector<std::string>> instruments = {
        {"--address", "3"}, {"--no-instrument"}, {"--name", "pH"}, {"--emf-bits", "7FC00000"},
        {"--wander"},       {"--error", "10,10=2"},
    };
    for (const auto& instrument : instruments) {
        std::vector<std::string> options{"--replay", path};
        options.insert(options.end(), instrument.begin(), instrument.end());
        const ProcessRun run = Simulator(options);
        EXPECT_EQ(2, run.exitCode) << instrument[0];
        EXPECT_NE(std::string::npos, run.err.find("--replay goes with no " + instrument[0])) << run.err;
    }
    // Faults, delay, line speed and log act on the replayed replies or the line rather than on the
    // instrument, so together with --replay they still give exit code 0.
    const ProcessRun run = Simulator({"--replay", path, "--fault-param", "0,0", "--corrupt", "r", "--delay", "5",
                                      "--baud", "0", "--log", log});
    EXPECT_EQ(0, run.exitCode) << run.err;
    std::remove(path.c_str());
    std::remove(log.c_str());
}
