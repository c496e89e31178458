// The one UTF-8 decoder every part of the program and its tools reads text with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/utf8.h"

namespace {

// Decodes the bytes from a buffer of exactly their size, so a read past the end is caught
// by the address sanitizer.
std::vector<unsigned> Decode(const std::string& bytes) {
    const std::vector<char> exact(bytes.begin(), bytes.end());
    std::vector<unsigned> points;
    for (size_t i = 0; i < exact.size();) {
        const size_t before = i;
        points.push_back(DecodeUtf8(exact.data(), exact.size(), i));
        EXPECT_GT(i, before);
        EXPECT_LE(i, exact.size());
    }
    return points;
}

constexpr unsigned X = UTF8_INVALID;

}  // namespace

TEST(Utf8, DecodesWellFormedTextAndMarksEveryMalformedByte) {
    struct Case { const char* what; std::string bytes; std::vector<unsigned> points; };
    const Case cases[] = {
        {"ASCII", "pH", {'p', 'H'}},
        {"two bytes", "\xD0\x99\xD0\xB9", {0x419, 0x439}},              // Йй
        {"three bytes", "\xE2\x84\x96", {0x2116}},                      // №
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"cut short by the end", "A\xD0", {'A', X}},
        {"three-byte lead at the end", "\xE2\x84", {X, X}},
        {"four-byte lead at the end", "\xF0\x9F\x98", {X, X, X}},
        {"cut short by another character", "\xD0" "A", {X, 'A'}},
        {"stray continuation byte", "\x80" "A", {X, 'A'}},
        {"overlong form", "\xC0\xAF\xE0\x80\xAF", {X, X, X, X, X}},
        {"surrogate", "\xED\xA0\x80", {X, X, X}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {X, X, X, X}},
        {"not a lead byte", "\xFF", {X}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.points, Decode(c.bytes)) << c.what;
}

constexpr unsigned FirstPoint(const char* text, std::size_t size) {
    std::size_t i = 0;
    return DecodeUtf8(text, size, i);
}

// The fixed texts are converted by the compiler, so the decoder must work there too.
static_assert(FirstPoint("\xD0\x96", 2) == 0x416, "Ж");
static_assert(FirstPoint("\xD0", 1) == UTF8_INVALID, "cut short");
