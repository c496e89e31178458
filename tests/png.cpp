/*
 * Decodes a PNG held in a string into RGBA pixels. It checks the signature, then walks the chunks:
 * IHDR gives the size and format, every IDAT is appended to one compressed stream, and IEND ends
 * the walk. zlib then inflates the stream into a buffer of exactly the expected size. Each row's
 * filter is undone against the row above, and the result is widened to four bytes a pixel. Every
 * failure sets why and returns false, and width and height may already have been written by then.
 */
#include "tests/png.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

// Reads four bytes at the given offset as a big-endian number. Each byte goes through unsigned
// char so that bytes of 0x80 and above do not sign-extend. The caller must make sure that at + 4
// does not pass the end of the string.
std::uint32_t BigEndian(const std::string& b, size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<unsigned char>(b[at + 3]);
}

// Picks whichever of left a, above b and upper-left c lies closest to a + b - c, with ties going
// to a and then to b. For example, a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c is chosen.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

bool DecodePng(const std::string& bytes, Image& image, std::string& why) {
    static const char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
    // The first 8 bytes must match the signature exactly; a shorter input is refused before the
    // compare.
    if (bytes.size() < 8 || bytes.compare(0, 8, SIGNATURE, 8) != 0) {
        why = "not a PNG";
        return false;
    }
    std::string compressed;
    int channels = 0;
    // Every chunk takes 12 bytes besides its data: length, type and CRC. The CRC is skipped and
    // never checked.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = BigEndian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        // A chunk whose stated length runs past the end stops the walk rather than failing.
        // Whatever was gathered before it is still decoded.
        if (at + 12 + length > bytes.size()) break;
        const size_t data = at + 8;
        if (type == "IHDR") {
            image.width = static_cast<int>(BigEndian(bytes, data));
            image.height = static_cast<int>(BigEndian(bytes, data + 4));
            const int depth = static_cast<unsigned char>(bytes[data + 8]);
            const int colour = static_cast<unsigned char>(bytes[data + 9]);
            const int interlace = static_cast<unsigned char>(bytes[data + 12]);
            // Colour type 6 is RGBA and 2 is RGB. Any other type leaves channels at 0 and is
            // refused below.
            channels = colour == 6 ? 4 : colour == 2 ? 3 : 0;
            if (depth != 8 || channels == 0 || interlace != 0) {
                why = "only 8-bit RGB or RGBA, not interlaced, is read here";
                return false;
            }
        } else if (type == "IDAT") {
            compressed.append(bytes, data, length);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    // This catches a stream that had no IHDR at all, or one whose width or height reads as zero or
    // negative.
    if (channels == 0 || image.width <= 0 || image.height <= 0) {
        why = "no image header";
        return false;
    }
    const size_t stride = static_cast<size_t>(image.width) * static_cast<size_t>(channels);
    // Each row is one filter byte followed by stride bytes. The data must inflate to exactly that
    // size, so short or long data fails.
    std::vector<std::uint8_t> raw((stride + 1) * static_cast<size_t>(image.height));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(compressed.data()),
                   static_cast<uLong>(compressed.size())) != Z_OK ||
        rawSize != raw.size()) {
        why = "the image data does not inflate to its size";
        return false;
    }
    // Undo each row's filter against the row above (already undone).
    std::vector<std::uint8_t> pixels(stride * static_cast<size_t>(image.height));
    for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
        const int filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* out = &pixels[y * stride];
        const std::uint8_t* up = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // a is the same channel one pixel to the left, b the byte above, and c the byte
            // above-left. Each of them reads as 0 past the left edge or above the first row.
            const int a = i >= static_cast<size_t>(channels) ? out[i - static_cast<size_t>(channels)] : 0;
            const int b = up != nullptr ? up[i] : 0;
            const int c =
                up != nullptr && i >= static_cast<size_t>(channels) ? up[i - static_cast<size_t>(channels)] : 0;
            int predicted = 0;
            switch (filter) {
                case 0: predicted = 0; break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                // The average rounds down, as integer division does for these non-negative sums.
                case 3: predicted = (a + b) / 2; break;
                case 4: predicted = Paeth(a, b, c); break;
                default: why = "unknown row filter"; return false;
            }
            // The cast wraps modulo 256, which is the arithmetic the filters are defined in.
            out[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
    }
    image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    for (size_t p = 0; p < static_cast<size_t>(image.width) * static_cast<size_t>(image.height); ++p) {
        for (int k = 0; k < 3; ++k)
            image.rgba[p * 4 + static_cast<size_t>(k)] =
                pixels[p * static_cast<size_t>(channels) + static_cast<size_t>(k)];
        // RGB input gets an opaque alpha of 255.
        image.rgba[p * 4 + 3] = channels == 4 ? pixels[p * 4 + 3] : 255;
    }
    return true;
}
