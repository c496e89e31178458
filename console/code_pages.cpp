/*
 * Converts single bytes between Windows-1251, code page 866 and Unicode, and converts UTF-8 text
 * to code page 866. The byte maps are contiguous letter ranges plus small switches or tables.
 * Cp866FromUnicode inverts Cp866ToUnicode by searching it, so both directions rest on the same
 * mapping. Utf8ToCp866 decodes each code point with DecodeUtf8 and sends it through that inverse.
 */
#include "console/code_pages.h"

#include <cstddef>
#include <cstring>

#include "console/utf8.h"

unsigned char Win1251ToCp866(unsigned char b) {
    if (b < 0x80) return b;
    // Windows-1251 р..я at F0h..FFh sit 10h lower in code page 866: F0h becomes E0h and FFh
    // becomes EFh.
    if (b >= 0xF0) return static_cast<unsigned char>(b - 0x10);  // р..я
    // C0h..EFh (А..п) sit 40h lower: C0h gives 80h and EFh gives AFh, the block Cp866ToUnicode
    // reads as А..п.
    if (b >= 0xC0) return static_cast<unsigned char>(b - 0x40);  // А..п
    switch (b) {
        case 0xA8: return 0xF0;  // Ё
        case 0xB8: return 0xF1;  // ё
        case 0xB0: return 0xF8;  // degree sign
        case 0xB7: return 0xFA;  // middle dot
        case 0xB9: return 0xFC;  // numero sign
        case 0xA4: return 0xFD;  // currency sign
        // Every other byte from 80h to BFh becomes a space, including signs that Win1251ToUnicode
        // does map, such as «, » and the em dash.
        default: return 0x20;
    }
}

char16_t Win1251ToUnicode(unsigned char b) {
    if (b < 0x80) return b;
    // Windows-1251 holds А..я contiguously from C0h, as Unicode does from 0410h: FFh gives 0410h +
    // 3Fh = 044Fh.
    if (b >= 0xC0) return static_cast<char16_t>(0x0410 + (b - 0xC0));  // А..я
    switch (b) {
        case 0xA8: return 0x0401;  // Ё
        case 0xB8: return 0x0451;  // ё
        case 0xA0: return 0x00A0;  // no-break space
        case 0xA4: return 0x00A4;  // currency sign
        case 0xAB: return 0x00AB;  // «
        case 0xBB: return 0x00BB;  // »
        case 0xB0: return 0x00B0;  // degree sign
        case 0xB7: return 0x00B7;  // middle dot
        case 0xB9: return 0x2116;  // №
        case 0x97: return 0x2014;  // em dash
        default: return u'?';
    }
}

namespace {

// Code page 866, bytes B0h..DFh: shades, box drawing and blocks.
const char16_t kCp866Graphics[48] = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
};

// Code page 866, bytes F0h..FFh.
const char16_t kCp866Tail[16] = {
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

}  // namespace

char16_t Cp866ToUnicode(unsigned char b) {
    if (b < 0x80) return b;
    // Code page 866 splits the alphabet: AFh gives 0410h + 2Fh = 043Fh, and the graphics then sit
    // between п and р.
    if (b < 0xB0) return static_cast<char16_t>(0x0410 + (b - 0x80));  // А..п
    if (b < 0xE0) return kCp866Graphics[b - 0xB0];
    if (b < 0xF0) return static_cast<char16_t>(0x0440 + (b - 0xE0));  // р..я
    return kCp866Tail[b - 0xF0];
}

int Cp866FromUnicode(unsigned cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    // A linear search over the 128 high bytes returns the first byte whose character matches. It
    // costs up to 128 lookups for each character converted.
    for (int b = 0x80; b < 0x100; ++b)
        if (Cp866ToUnicode(static_cast<unsigned char>(b)) == cp) return b;
    return -1;
}

int EncodeUtf8(char16_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    // Two bytes reach up to 7FFh: 0410h gives C0h | 10h = D0h, then 80h | 10h = 90h.
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // A char16_t never exceeds FFFFh, so three bytes always suffice and out needs room for no
    // more.
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
}

int Utf8ToCp866(const char* utf8, char* out, int size) {
    // With no room even for the NUL, nothing is written.
    if (size <= 0) return 0;
    const std::size_t length = std::strlen(utf8);
    std::size_t i = 0;
    int n = 0;
    // Stops one byte short of size so the NUL always fits. Each code point yields exactly one
    // output byte, so a cut falls between characters.
    while (i < length && n < size - 1) {
        const unsigned cp = DecodeUtf8(utf8, length, i);
        // Control characters are refused before the lookup, because Cp866FromUnicode returns any
        // code point below 80h unchanged.
        const int b = cp == UTF8_INVALID || cp < 0x20 || cp == 0x7F ? -1 : Cp866FromUnicode(cp);
        out[n++] = static_cast<char>(b < 0 ? '?' : b);
    }
    out[n] = '\0';
    return n;
}
