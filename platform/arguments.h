// The program's arguments, as UTF-8. One implementation per OS.
#pragma once

// POSIX: argv as the shell passed it. Windows: the command line's own UTF-16 words
// (CommandLineToArgvW), converted once, so a path or a text in any language reaches the
// program whatever the ANSI code page (which main's argv is in). The pointers stay valid
// for the whole run; count is set to their number.
char** ProgramArguments(int argc, char** argv, int& count);
