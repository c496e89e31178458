/*
 * Hands back argv and argc unchanged, as the shell passed them.
 */
#include "platform/arguments.h"

char** ProgramArguments(int argc, char** argv, int& count) {
    count = argc;
    return argv;
}
