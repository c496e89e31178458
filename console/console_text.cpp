#include "console/console_text.h"

#include "console/code_pages.h"
#include "console/output.h"
#include "platform/console.h"

char consoleBuffer[CONSOLE_BUFFER_SIZE];

int PrintConsoleText(const char* text) {
    int length = 0;
    while (length < CONSOLE_BUFFER_SIZE - 1 && text[length] != '\0') {
        consoleBuffer[length] = static_cast<char>(Win1251ToCp866(static_cast<unsigned char>(text[length])));
        ++length;
    }
    consoleBuffer[length] = '\0';
    return Output(consoleBuffer, length);
}

void SetTitleText(const char* win1251) {
    char16_t title[CONSOLE_BUFFER_SIZE];
    int n = 0;
    for (; n < CONSOLE_BUFFER_SIZE - 1 && win1251[n] != '\0'; ++n)
        title[n] = Cp866ToUnicode(Win1251ToCp866(static_cast<unsigned char>(win1251[n])));
    SetConsoleTitleText(title, n);
}
