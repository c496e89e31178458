// SVG text, written piece by piece to a sink a buffer at a time, so a picture of any size
// takes little memory. Texts from outside the program (a file's name) are escaped and made
// valid XML; the picture needs no script, font or file beyond itself.
#pragma once

#include <string>

struct SvgSink {
    void* context;
    bool (*write)(void* context, const char* bytes, int count);  // false when they could not be written
};

struct SvgWriter {
    SvgSink sink;
    std::string buffer;
    bool failed;  // a write failed: the rest is not written
};

// The XML declaration and the opening svg element, width by height pixels, white.
void SvgBegin(SvgWriter& svg, SvgSink sink, int width, int height);

// Markup of the program's own, as it is.
void SvgMarkup(SvgWriter& svg, const char* markup);

// printf-style markup of the program's own.
void SvgFormat(SvgWriter& svg, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// UTF-8 text as element content or an attribute's value: &, <, > and " escaped, a malformed
// byte as U+FFFD and a control character as '?', so any file name makes well-formed XML.
void SvgEscaped(SvgWriter& svg, const char* utf8);

// <text x="x" y="y" attributes>text</text>, the text escaped.
void SvgText(SvgWriter& svg, int x, int y, const char* attributes, const char* utf8);

// The width in pixels that a UTF-8 text written at fontSize takes at most in the picture's
// generic sans-serif font, so that what is written beside the plot can be given room.
int SvgTextWidth(const char* utf8, int fontSize);

// Closes the svg element and writes what is left. False when any write failed.
bool SvgEnd(SvgWriter& svg);

// A text of the program's own (Windows-1251, console/texts.h) as UTF-8.
std::string Win1251ToUtf8(const char* text);
