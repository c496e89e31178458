// Windows-1251 text made at compile time from UTF-8 literals, so the fixed Russian texts
// read naturally in the source while the program holds them as Windows-1251 bytes.
#pragma once

#include <cstddef>

template <std::size_t N>
struct Win1251Text {
    char bytes[N];  // NUL-terminated; never longer than the UTF-8 literal it came from
    constexpr const char* c_str() const { return bytes; }
};

namespace win1251_detail {

// Not constexpr on purpose: a text with a character that has no Windows-1251 byte
// here fails to compile when it reaches this call.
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
        default: return NoWin1251Byte(cp);
    }
}

constexpr unsigned Continuation(char c) { return static_cast<unsigned char>(c) & 0x3Fu; }

}  // namespace win1251_detail

template <std::size_t N>
constexpr Win1251Text<N> ToWin1251(const char (&utf8)[N]) {
    using namespace win1251_detail;
    Win1251Text<N> out{};
    std::size_t o = 0;
    std::size_t i = 0;
    while (i + 1 < N) {
        const unsigned lead = static_cast<unsigned char>(utf8[i]);
        unsigned cp = lead;
        if (lead >= 0xE0) {
            cp = (lead & 0x0Fu) << 12 | Continuation(utf8[i + 1]) << 6 | Continuation(utf8[i + 2]);
            i += 3;
        } else if (lead >= 0xC0) {
            cp = (lead & 0x1Fu) << 6 | Continuation(utf8[i + 1]);
            i += 2;
        } else {
            i += 1;
        }
        out.bytes[o++] = static_cast<char>(Win1251Byte(cp));
    }
    out.bytes[o] = '\0';
    return out;
}
