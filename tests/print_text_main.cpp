// Writes the bytes given in hexadecimal through the program's console output, e.g.
// "print_text 8EE8" writes the two bytes 8Eh E8h. For the terminal and pipe tests.
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/output.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string bytes;
    for (size_t i = 0; i + 1 < std::strlen(argv[1]); i += 2)
        bytes += static_cast<char>(std::strtol(std::string(argv[1] + i, 2).c_str(), nullptr, 16));
    Output(bytes.data(), static_cast<int>(bytes.size()));
    return 0;
}
