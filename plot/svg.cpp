#include "plot/svg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/code_pages.h"
#include "console/utf8.h"

namespace {

constexpr size_t FLUSH_SIZE = 1 << 16;

void Flush(SvgWriter& svg) {
    if (!svg.failed && !svg.buffer.empty() &&
        !svg.sink.write(svg.sink.context, svg.buffer.data(), static_cast<int>(svg.buffer.size())))
        svg.failed = true;
    svg.buffer.clear();
}

void Added(SvgWriter& svg) {
    if (svg.buffer.size() >= FLUSH_SIZE) Flush(svg);
}

// Advance widths in 2048ths of an em, for U+0020 to U+007E and U+0400 to U+045F: those of
// DejaVu Sans, the face librsvg and most Linux desktops take for sans-serif. In the digits,
// signs and lowercase Cyrillic that legends are made of it is wider than Arial and Helvetica,
// which browsers on Windows and macOS take; the few Latin glyphs in which those are wider
// (C E F J K P R S Y ? @ _) have their width. Each glyph is rounded up to a whole pixel, as a
// renderer that hints to whole pixels may place it, and anything else counts a whole em, as
// wide as the widest letters of these faces: an estimate is not narrower than the text drawn.
constexpr int EM = 2048;
const short ASCII_WIDTHS[95] = {
    651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,  1303, 1303, 1303,
    1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1139, 2079, 1401, 1405, 1479, 1577, 1366,
    1252, 1587, 1540, 604,  1024, 1366, 1141, 1767, 1532, 1612, 1366, 1612, 1479, 1366, 1251, 1499, 1401, 2025, 1403,
    1366, 1403, 799,  690,  799,  1716, 1139, 1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186,
    569,  1995, 1298, 1253, 1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716,
};
const short CYRILLIC_WIDTHS[96] = {
    1294, 1294, 1610, 1249, 1430, 1300, 604,  604,  604,  2240, 2140, 1610, 1454, 1532, 1248, 1540,
    1401, 1405, 1405, 1249, 1600, 1294, 2206, 1313, 1532, 1532, 1454, 1540, 1767, 1540, 1612, 1540,
    1235, 1430, 1251, 1248, 1763, 1403, 1590, 1404, 2190, 2240, 1705, 1807, 1405, 1430, 2211, 1423,
    1255, 1263, 1207, 1076, 1416, 1260, 1845, 1089, 1331, 1331, 1237, 1309, 1545, 1339, 1253, 1339,
    1300, 1126, 1193, 1212, 1751, 1212, 1394, 1210, 1874, 1929, 1447, 1617, 1207, 1124, 1724, 1232,
    1260, 1260, 1280, 1076, 1124, 1067, 569,  569,  569,  1848, 1840, 1335, 1237, 1331, 1212, 1339,
};

int AdvanceOf(unsigned cp) {
    if (cp >= 0x20 && cp <= 0x7E) return ASCII_WIDTHS[cp - 0x20];
    if (cp >= 0x400 && cp <= 0x45F) return CYRILLIC_WIDTHS[cp - 0x400];
    return EM;
}

}  // namespace

int SvgTextWidth(const char* utf8, int fontSize) {
    const size_t size = std::strlen(utf8);
    int width = 0;
    for (size_t i = 0; i < size;) width += (AdvanceOf(DecodeUtf8(utf8, size, i)) * fontSize + EM - 1) / EM;
    return width;
}

void SvgBegin(SvgWriter& svg, SvgSink sink, int width, int height) {
    svg.sink = sink;
    svg.buffer.clear();
    svg.buffer.reserve(FLUSH_SIZE + 4096);
    svg.failed = false;
    SvgFormat(svg,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
              "font-family=\"sans-serif\" font-size=\"12\">\n"
              "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n",
              width, height, width, height, width, height);
}

void SvgMarkup(SvgWriter& svg, const char* markup) {
    svg.buffer += markup;
    Added(svg);
}

void SvgFormat(SvgWriter& svg, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length > 0)
        svg.buffer.append(text,
                          static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1);
    Added(svg);
}

void SvgEscaped(SvgWriter& svg, const char* utf8) {
    const size_t size = std::strlen(utf8);
    for (size_t i = 0; i < size;) {
        const size_t start = i;
        const unsigned cp = DecodeUtf8(utf8, size, i);
        if (cp == UTF8_INVALID || cp == 0xFFFE || cp == 0xFFFF)
            svg.buffer += "\xEF\xBF\xBD";
        else if (cp < 0x20 || cp == 0x7F)
            svg.buffer += '?';
        else if (cp == '&')
            svg.buffer += "&amp;";
        else if (cp == '<')
            svg.buffer += "&lt;";
        else if (cp == '>')
            svg.buffer += "&gt;";
        else if (cp == '"')
            svg.buffer += "&quot;";
        else
            svg.buffer.append(utf8 + start, i - start);
    }
    Added(svg);
}

void SvgText(SvgWriter& svg, int x, int y, const char* attributes, const char* utf8) {
    SvgFormat(svg, "<text x=\"%d\" y=\"%d\"%s%s>", x, y, attributes[0] != '\0' ? " " : "", attributes);
    SvgEscaped(svg, utf8);
    SvgMarkup(svg, "</text>\n");
}

bool SvgEnd(SvgWriter& svg) {
    SvgMarkup(svg, "</svg>\n");
    Flush(svg);
    return !svg.failed;
}

std::string Win1251ToUtf8(const char* text) {
    std::string utf8;
    char bytes[4];
    for (const char* c = text; *c != '\0'; ++c) {
        const char16_t unicode = Cp866ToUnicode(Win1251ToCp866(static_cast<unsigned char>(*c)));
        utf8.append(bytes, static_cast<size_t>(EncodeUtf8(unicode, bytes)));
    }
    return utf8;
}
