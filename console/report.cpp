/*
 * Prints one instrument exchange. For a result under 256, it prints the sent and received frames
 * as hex lines, then any value or text the reading holds, clearing each flag once shown. For a
 * nonzero result, it prints the error number and, where one exists, its message. Frame lengths
 * from the link are clamped to LINK_FRAME_CAPACITY before printing. Every line ends with CR LF
 * through Output.
 */
#include "console/report.h"

#include <cstring>

#include "console/console_text.h"
#include "console/format_value.h"
#include "console/output.h"
#include "console/texts.h"
#include "link/instrument_link.h"

namespace {

// "> 00,01,04,00,10,00,00,15\r\n": the prefix, then every byte as two uppercase hex
// digits separated by commas. Written in one piece.
void PrintFrameLine(const char* prefix, const unsigned char* frame, int length) {
    static const char kHex[] = "0123456789ABCDEF";
    // Two prefix bytes, then three per frame byte (two digits and a comma, the last comma unused),
    // then CR LF.
    char line[2 + 3 * LINK_FRAME_CAPACITY + 2];
    int n = 0;
    // An empty frame gives a bare CR LF without its prefix.
    if (length > 0) {
        line[n++] = prefix[0];
        line[n++] = prefix[1];
        for (int i = 0; i < length; ++i) {
            if (i > 0) line[n++] = ',';
            // The high nibble comes first, then the low: byte 3Ch gives "3C".
            line[n++] = kHex[frame[i] >> 4];
            line[n++] = kHex[frame[i] & 0x0F];
        }
    }
    line[n++] = '\r';
    line[n++] = '\n';
    Output(line, n);
}

int Bounded(int length) {
    // Clamping keeps a negative or oversized length from the link from running past line or the
    // frame arrays.
    if (length < 0) return 0;
    return length > LINK_FRAME_CAPACITY ? LINK_FRAME_CAPACITY : length;
}

}  // namespace

const char* ResultMessage(int result) {
    switch (result) {
        case INSTR_BAD_FORMAT: return MESSAGE_BAD_FORMAT.c_str();
        case INSTR_BAD_PARAMETER: return MESSAGE_BAD_PARAMETER.c_str();
        case INSTR_NOT_READY: return MESSAGE_NOT_READY.c_str();
        case INSTR_FAULT: return MESSAGE_FAULT.c_str();
        case RESULT_NO_REPLY: return MESSAGE_NO_REPLY.c_str();
        case RESULT_BAD_FRAME: return MESSAGE_BAD_FRAME.c_str();
        case RESULT_PORT_ERROR: return MESSAGE_PORT_ERROR.c_str();
        default: return nullptr;
    }
}

int PrintReport(const InstrumentLink& link, int result) {
    // Works on the global LastReading, so its ready flags are cleared as well.
    PrintReport(link, result, LastReading);
    return 0;
}

void PrintReport(const InstrumentLink& link, int result, Reading& reading) {
    // From 256 up, frames and data are skipped and only the error line follows.
    if (result < 256) {  // a reply was accepted: show the frames and the data
        PrintFrameLine("> ", link.txFrame, Bounded(link.txLength));
        PrintFrameLine("< ", link.rxFrame, Bounded(link.rxLength));
        if (reading.valueReady) {
            char value[FORMAT_VALUE_SIZE];
            FormatValue(reading.value, value);
            PrintConsoleText(TEXT_DATA_FLOAT.c_str());
            OutputFormat("%s\n", value);
            reading.valueReady = 0;
        }
        if (reading.textReady) {
            PrintConsoleText(TEXT_DATA_TEXT.c_str());
            // The text need not be NUL-terminated: without a NUL in READING_TEXT_SIZE bytes, one
            // byte less than that size is written.
            const void* end = std::memchr(reading.text, '\0', READING_TEXT_SIZE);
            Output(reading.text, end ? static_cast<int>(static_cast<const char*>(end) - reading.text)
                                     : READING_TEXT_SIZE - 1);
            Output("\n", 1);
            reading.textReady = 0;
        }
    }
    // A result of 0 prints no error, only the closing CR LF.
    if (result != 0) {
        PrintConsoleText(TEXT_ERROR.c_str());
        OutputFormat("%d", result);
        // A code ResultMessage does not know prints just its number.
        if (const char* message = ResultMessage(result)) PrintConsoleText(message);
    }
    Output("\r\n", 2);
}
