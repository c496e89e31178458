// The one UTF-8 decoder: the compile-time texts, the simulator's names, the tests' expected
// streams and the command line all read UTF-8 through it, so truncated, overlong and
// four-byte input is treated the same everywhere.
#pragma once

#include <cstddef>

constexpr unsigned UTF8_INVALID = 0xFFFFFFFFu;

namespace utf8_detail {

constexpr bool IsContinuation(unsigned char c) { return (c & 0xC0u) == 0x80u; }

}  // namespace utf8_detail

// Decodes the character that starts at text[i] (size bytes in all) and moves i past it.
// Returns its code point, or UTF8_INVALID for a byte that starts no well-formed sequence
// (a stray continuation byte, a sequence cut short by the end or by another lead byte, an
// overlong form, a surrogate, a value past U+10FFFF); i then moves past that one byte.
// Never reads at or beyond text[size].
constexpr unsigned DecodeUtf8(const char* text, std::size_t size, std::size_t& i) {
    using utf8_detail::IsContinuation;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    unsigned cp = lead;
    unsigned lowest = 0;
    if (lead < 0x80) {
        ++i;
        return cp;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1Fu, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0Fu, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07u, lowest = 0x10000;
    } else {
        ++i;
        return UTF8_INVALID;
    }
    if (size - i < length) {
        ++i;
        return UTF8_INVALID;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if (!IsContinuation(c)) {
            ++i;
            return UTF8_INVALID;
        }
        cp = cp << 6 | (c & 0x3Fu);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return UTF8_INVALID;
    }
    i += length;
    return cp;
}
