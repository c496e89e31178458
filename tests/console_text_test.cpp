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

// The console byte for a Windows-1251 byte, by the conversion rules.
unsigned char ExpectedCp866(unsigned b) {
    if (b < 0x80) return static_cast<unsigned char>(b);
    if (b >= 0xC0 && b <= 0xEF) return static_cast<unsigned char>(b - 0x40);
    if (b >= 0xF0) return static_cast<unsigned char>(b - 0x10);
    switch (b) {
        case 0xA8: return 0xF0;
        case 0xB8: return 0xF1;
        case 0xB0: return 0xF8;
        case 0xB7: return 0xFA;
        case 0xB9: return 0xFC;
        case 0xA4: return 0xFD;
        default: return 0x20;
    }
}

}  // namespace

TEST(PrintConsoleText, ConvertsEveryByteByTheTable) {
    for (unsigned b = 1; b < 256; ++b) {
        const std::string printed = Printed(std::string(1, static_cast<char>(b)));
        ASSERT_EQ(1u, printed.size()) << b;
        EXPECT_EQ(ExpectedCp866(b), static_cast<unsigned char>(printed[0])) << "byte " << b;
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
