// Writing the program's fixed Russian texts, held as Windows-1251, in code page 866.
#pragma once

constexpr int CONSOLE_BUFFER_SIZE = 1024;  // 1023 characters and the NUL

// The converted text of the latest call.
extern char consoleBuffer[CONSOLE_BUFFER_SIZE];

// Converts a NUL-terminated Windows-1251 text (its first 1023 bytes at most) to code page 866
// and writes it. Returns the number of bytes written.
int PrintConsoleText(const char* text);

// The same for a text of any length, written in buffer-sized pieces.
int PrintLongConsoleText(const char* text);

// Writes UTF-8 text from outside the program (a path, a device's name) in code page 866;
// what the code page cannot show, and control characters, become '?'.
int PrintUtf8Text(const char* utf8);

// PrintConsoleText and PrintUtf8Text for standard error.
int PrintErrorText(const char* text);
int PrintErrorUtf8Text(const char* utf8);

// Sets the console window's title from a Windows-1251 text.
void SetTitleText(const char* win1251);
