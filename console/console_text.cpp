/*
 * Converts the program's Windows-1251 texts, and UTF-8 texts from outside, to code page 866 and
 * passes them to Output or ErrorOutput. The Windows-1251 paths share consoleBuffer, so each call
 * overwrites what the previous one left there. SetTitleText builds a UTF-16 title instead and
 * chooses between the platform's title call and a terminal escape sequence.
 */
#include "console/console_text.h"

#include <initializer_list>

#include "console/code_pages.h"
#include "console/output.h"
#include "platform/terminal.h"

char consoleBuffer[CONSOLE_BUFFER_SIZE];

namespace {

// Converts the first 1023 bytes at most of text into consoleBuffer; returns how many.
int ConvertToBuffer(const char* text) {
    int length = 0;
    // Stops at 1023 bytes, so the NUL at index 1023 still fits.
    while (length < CONSOLE_BUFFER_SIZE - 1 && text[length] != '\0') {
        consoleBuffer[length] = static_cast<char>(Win1251ToCp866(static_cast<unsigned char>(text[length])));
        ++length;
    }
    consoleBuffer[length] = '\0';
    return length;
}

}  // namespace

int PrintConsoleText(const char* text) {
    return Output(consoleBuffer, ConvertToBuffer(text));
}

int PrintLongConsoleText(const char* text) {
    int written = 0;
    // Each pass converts up to 1023 bytes and advances by that many: a 2500-byte text goes out as
    // pieces of 1023, 1023 and 454 bytes.
    while (*text != '\0') {
        const int length = ConvertToBuffer(text);
        written += Output(consoleBuffer, length);
        text += length;
    }
    return written;
}

int PrintUtf8Text(const char* utf8) {
    // A local buffer is used, so this path leaves consoleBuffer untouched.
    char text[CONSOLE_BUFFER_SIZE];
    return Output(text, Utf8ToCp866(utf8, text, sizeof text));
}

int PrintErrorText(const char* text) {
    return ErrorOutput(consoleBuffer, ConvertToBuffer(text));
}

int PrintErrorUtf8Text(const char* utf8) {
    char text[CONSOLE_BUFFER_SIZE];
    return ErrorOutput(text, Utf8ToCp866(utf8, text, sizeof text));
}

void SetTitleText(const char* win1251) {
    char16_t title[CONSOLE_BUFFER_SIZE];
    int n = 0;
    for (; n < CONSOLE_BUFFER_SIZE - 1 && win1251[n] != '\0'; ++n)
        title[n] = Cp866ToUnicode(Win1251ToCp866(static_cast<unsigned char>(win1251[n])));
    // Outside UTF-8 mode the platform takes the UTF-16 title directly.
    if (StdoutMode() != OutputMode::Utf8) {
        SetConsoleTitleText(title, n);
        return;
    }
    // A terminal takes its title from an escape sequence; only a terminal ever gets one,
    // never a pipe.
    char escape[8 + 3 * CONSOLE_BUFFER_SIZE];
    int length = 0;
    // The sequence is ESC ] 0 ; then the title, then BEL. The buffer holds the 4 prefix bytes, at
    // most 3 bytes per character and the BEL.
    for (const char c : {'\033', ']', '0', ';'}) escape[length++] = c;
    for (int i = 0; i < n; ++i) length += EncodeUtf8(title[i], escape + length);
    escape[length++] = '\007';
    WriteOut(escape, length);
}
