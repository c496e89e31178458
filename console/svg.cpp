/*
 * Builds an SVG document in an in-memory string and hands it to a sink in pieces of about 64 KiB.
 * SvgBegin must come first: it sets the sink, clears the buffer and failure flag, and writes the
 * header. The other writers append to the buffer and flush once it reaches FLUSH_SIZE. SvgEnd
 * closes the element, flushes the rest and reports whether any sink write failed. After one
 * failure, later pieces are discarded unwritten.
 */
#include "console/svg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/code_pages.h"
#include "console/utf8.h"

namespace {

constexpr size_t FLUSH_SIZE = 1 << 16;

void Flush(SvgWriter& svg) {
    // The buffer is cleared even after a failure, so memory stays bounded while the rest of the
    // document is dropped.
    if (!svg.failed && !svg.buffer.empty() &&
        !svg.sink.write(svg.sink.context, svg.buffer.data(), static_cast<int>(svg.buffer.size())))
        svg.failed = true;
    svg.buffer.clear();
}

void Added(SvgWriter& svg) {
    // The check runs after each addition, so one piece can push the buffer past FLUSH_SIZE by up
    // to its own size.
    if (svg.buffer.size() >= FLUSH_SIZE) Flush(svg);
}

}  // namespace

void SvgBegin(SvgWriter& svg, SvgSink sink, int width, int height) {
    svg.sink = sink;
    svg.buffer.clear();
    // The margin over FLUSH_SIZE lets the piece that crosses the threshold usually fit without
    // reallocation.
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
    // A length of 1024 or more means vsnprintf truncated the text; only the 1023 bytes it kept are
    // appended.
    if (length > 0)
        svg.buffer.append(text,
                          static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1);
    Added(svg);
}

void SvgEscaped(SvgWriter& svg, const char* utf8) {
    const size_t size = std::strlen(utf8);
    // DecodeUtf8 advances i past each character, so start to i spans that character's own bytes.
    for (size_t i = 0; i < size;) {
        const size_t start = i;
        const unsigned cp = DecodeUtf8(utf8, size, i);
        // Malformed input and FFFEh and FFFFh get a fixed three-byte UTF-8 sequence. Control
        // characters, tab and newline included, become '?'. The four XML specials become entities.
        // Any other character is copied as its original bytes.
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
    // A space is added before the attributes only when there are some.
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
        // Goes through code page 866 as the console does, so bytes Win1251ToCp866 turns into
        // spaces, such as « and », come out as spaces here too.
        const char16_t unicode = Cp866ToUnicode(Win1251ToCp866(static_cast<unsigned char>(*c)));
        utf8.append(bytes, static_cast<size_t>(EncodeUtf8(unicode, bytes)));
    }
    return utf8;
}
