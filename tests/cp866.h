// Expected console bytes for the tests: UTF-8 text turned into code page 866 by the
// console's rules, independently of the program's own tables. A no-break space becomes
// a space, as the console writes it.
#pragma once

#include <stdexcept>
#include <string>

#include "console/utf8.h"

inline std::string Cp866(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned cp = DecodeUtf8(utf8.data(), utf8.size(), i);
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp >= 0x410 && cp <= 0x43F) out += static_cast<char>(0x80 + (cp - 0x410));  // А..п
        else if (cp >= 0x440 && cp <= 0x44F) out += static_cast<char>(0xE0 + (cp - 0x440));  // р..я
        else if (cp == 0x401) out += '\xF0';
        else if (cp == 0x451) out += '\xF1';
        else if (cp == 0xA0) out += ' ';
        else throw std::invalid_argument("no code page 866 byte in this helper");
    }
    return out;
}
