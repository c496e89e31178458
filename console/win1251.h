// Windows-1251 text made at compile time from UTF-8 literals, so the fixed Russian texts
// read naturally in the source while the program holds them as Windows-1251 bytes.
#pragma once

#include <cstddef>

#include "console/utf8.h"

template <std::size_t N>
struct Win1251Text {
    char bytes[N];  // NUL-terminated; never longer than the UTF-8 literal it came from
    constexpr const char* c_str() const { return bytes; }
};

namespace win1251_detail {

// Not constexpr on purpose: a text with a character that has no Windows-1251 byte
// here, or with malformed UTF-8, fails to compile when it reaches this call.
unsigned NoWin1251Byte(unsigned codePoint);

constexpr unsigned Win1251Byte(unsigned cp) {
    if (cp < 0x80) return cp;
    if (cp >= 0x410 && cp <= 0x44F) return cp - 0x410 + 0xC0;  // А..я
    switch (cp) {
        case 0x401: return 0xA8;   // Ё
        case 0x451: return 0xB8;   // ё
        case 0xA0: return 0xA0;    // no-break space
        case 0xA4: return 0xA4;    // currency sign
        case 0xAB: return 0xAB;    // «
        case 0xBB: return 0xBB;    // »
        case 0xB0: return 0xB0;    // degree sign
        case 0xB7: return 0xB7;    // middle dot
        case 0x2116: return 0xB9;  // №
        case 0x2014: return 0x97;  // em dash
        default: return NoWin1251Byte(cp);
    }
}

}  // namespace win1251_detail

template <std::size_t N>
constexpr Win1251Text<N> ToWin1251(const char (&utf8)[N]) {
    using namespace win1251_detail;
    Win1251Text<N> out{};
    std::size_t o = 0;
    for (std::size_t i = 0; i + 1 < N;) out.bytes[o++] = static_cast<char>(Win1251Byte(DecodeUtf8(utf8, N - 1, i)));
    out.bytes[o] = '\0';
    return out;
}
