// Writes the bytes given in hexadecimal through the program's console output, e.g.
// "print_text 8EE8" writes the two bytes 8Eh E8h to standard output, "print_text --err 8EE8"
// to standard error. For the terminal and pipe tests.
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/output.h"

int main(int argc, char** argv) {
    const bool toError = argc == 3 && std::strcmp(argv[1], "--err") == 0;
    if (argc != 2 && !toError) return 2;
    const char* hex = argv[argc - 1];
    std::string bytes;
    for (size_t i = 0; i + 1 < std::strlen(hex); i += 2)
        bytes += static_cast<char>(std::strtol(std::string(hex + i, 2).c_str(), nullptr, 16));
    const int count = static_cast<int>(bytes.size());
    return (toError ? ErrorOutput(bytes.data(), count) : Output(bytes.data(), count)) == count ? 0 : 1;
}
