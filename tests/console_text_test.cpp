// Fixed Russian texts written in code page 866.
#include <gtest/gtest.h>

#include <string>

#include "console/console_text.h"
#include "console/texts.h"
#include "tests/capture.h"
#include "tests/cp866.h"

namespace {

std::string Printed(const std::string& win1251, int* returned = nullptr) {
    CapturedOutput out;
    const int n = PrintConsoleText(win1251.c_str());
    if (returned != nullptr) *returned = n;
    return out.Text();
}

// The console byte for each Windows-1251 byte from 80h on, written out: the letters А..п and
// р..я, Ё and ё, the degree sign, the middle dot, the numero and currency signs; a space for
// every other (quotes, dashes, the no-break space A0h). Bytes below 80h stay as they are.
const unsigned char kExpectedCp866[128] = {
        /* 80h */ 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
        /* 90h */ 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
        /* A0h */ 0x20, 0x20, 0x20, 0x20, 0xFD, 0x20, 0x20, 0x20, 0xF0, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
        /* B0h */ 0xF8, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0xFA, 0xF1, 0xFC, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
        /* C0h */ 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
        /* D0h */ 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
        /* E0h */ 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
        /* F0h */ 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
};

}  // namespace

TEST(PrintConsoleText, ConvertsEveryByteByTheTable) {
    for (unsigned b = 1; b < 256; ++b) {
        const std::string printed = Printed(std::string(1, static_cast<char>(b)));
        ASSERT_EQ(1u, printed.size()) << b;
        const unsigned char expected = b < 0x80 ? static_cast<unsigned char>(b) : kExpectedCp866[b - 0x80];
        EXPECT_EQ(expected, static_cast<unsigned char>(printed[0])) << "byte " << b;
    }
}

TEST(PrintConsoleText, WritesRussianWordsInCodePage866) {
    struct Case { std::string win1251; std::string expected; };
    const Case cases[] = {
        {"\xCE\xF8\xE8\xE1\xEA\xE0 ", "\x8E\xE8\xA8\xA1\xAA\xA0\x20"},  // "Ошибка "
        {"\xA8\xC6\xAB", "\xF0\x86\x20"},                                // Ё, Ж, left guillemet
        {"end\xA0", "end "},                                              // trailing no-break space
        {"\xB0\xB7\xB9\xA4", "\xF8\xFA\xFC\xFD"},                         // °, ·, №, ¤
        {"Z=0A0h\r\n", "Z=0A0h\r\n"},
    };
    for (const Case& c : cases) {
        int returned = -1;
        EXPECT_EQ(c.expected, Printed(c.win1251, &returned));
        EXPECT_EQ(static_cast<int>(c.expected.size()), returned);
    }
}

TEST(PrintConsoleText, WritesAtMost1023Bytes) {
    const std::string exact(1023, '\xE0');
    const std::string converted(1023, '\xA0');
    int returned = 0;
    EXPECT_EQ(converted, Printed(exact, &returned));
    EXPECT_EQ(1023, returned);
    for (size_t length : {1024u, 1025u, 5000u}) {
        EXPECT_EQ(converted, Printed(std::string(length, '\xE0'), &returned)) << length;
        EXPECT_EQ(1023, returned);
    }
}

TEST(PrintConsoleText, EmptyTextWritesNothing) {
    int returned = -1;
    EXPECT_EQ("", Printed("", &returned));
    EXPECT_EQ(0, returned);
}

TEST(FixedTexts, AreHeldAsWindows1251AndPrintAsCodePage866) {
    struct Case { const char* win1251; const char* utf8; };
    const Case cases[] = {
        {TEXT_TITLE.c_str(), "Связь с приборами ТРИВЕЛОН"},
        {TEXT_SEARCH.c_str(), "Поиск прибора в последовательном порту "},
        {TEXT_NOT_FOUND.c_str(), "прибор не обнаружен \r\n"},
        {TEXT_FOUND.c_str(), "\r\nОбнаружен прибор номер "},
        {TEXT_KEY_PROMPT.c_str(), "Нажмите любую клавишу для выхода из программы "},
        {CAPTION_NAME.c_str(), "Наименование прибора (Z=0, R=0):\r\n"},
        {CAPTION_EMF.c_str(), "ЭДС первого канала (Z=10h, R=10h):\r\n"},
        {CAPTION_PX.c_str(), "pX/pH первого канала (Z=10h, R=30h):\r\n"},
        {CAPTION_TEMPERATURE.c_str(), "Температура (Z=0A0h, R=20h):\r\n"},
        {TEXT_DATA_FLOAT.c_str(), "Данные (float): "},
        {TEXT_DATA_TEXT.c_str(), "Данные (строка ASCII): "},
    };
    for (const Case& c : cases) EXPECT_EQ(Cp866(c.utf8), Printed(c.win1251)) << c.utf8;

    // The title is passed to the window unconverted: "Связь" in Windows-1251.
    EXPECT_EQ(std::string("\xD1\xE2\xFF\xE7\xFC "), std::string(TEXT_TITLE.c_str()).substr(0, 6));
}
