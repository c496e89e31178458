// The report of one exchange: frames in hexadecimal, decoded data, the error line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/report.h"
#include "link/instrument_link.h"
#include "tests/capture.h"
#include "tests/cp866.h"

namespace {

// Prefix of every error line; the cases below append the result number and, for known results
// only, a description.
const std::string kError = Cp866("Ошибка ");

class ReportTest : public testing::Test {
protected:
    // LastReading is shared by all tests, so its ready flags are cleared here; otherwise data left
    // from an earlier test would show up in this test's report.
    void SetUp() override {
        LastReading.textReady = 0;
        LastReading.valueReady = 0;
    }

    // Fills the link's frame buffers and lengths exactly as PrintReport reads them; every list
    // passed in these tests fits the buffers.
    void SetFrames(std::initializer_list<unsigned char> tx, std::initializer_list<unsigned char> rx) {
        std::copy(tx.begin(), tx.end(), link.txFrame);
        link.txLength = static_cast<int>(tx.size());
        std::copy(rx.begin(), rx.end(), link.rxFrame);
        link.rxLength = static_cast<int>(rx.size());
    }

    // Only output written while `out` lives is captured; `result` is what decides which error
    // line, if any, ends the report.
    std::string Report(int result) {
        CapturedOutput out;
        PrintReport(link, result);
        return out.Text();
    }

    InstrumentLink link;
};

TEST_F(ReportTest, TextReadShowsFramesAndTheTextThenAnEmptyLine) {
    SetFrames({0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15},
              {0x00, 0x01, 0x07, 0x00, 0x10, 0x00, 0x00, 'p', 'H', 0xC0, 0xBA});
    LastReading.textReady = 1;
    std::strcpy(LastReading.text, "pH\xC0");
    // Each frame is "> " or "< " followed by two-digit uppercase hex bytes joined by commas; the
    // data line ends in a bare "\n" and the text's byte C0 is printed as is.
    EXPECT_EQ("> 00,01,04,00,10,00,00,15\r\n"
              "< 00,01,07,00,10,00,00,70,48,C0,BA\r\n" +
                  Cp866("Данные (строка ASCII): ") + "pH\xC0\n" + "\r\n",
              Report(0));
}

// 7.3f is stored as 40E9999A (bytes 9A 99 E9 40 in the reply); widened to double it is
// 7.30000019…, which eight significant digits print as 7.3000002.
TEST_F(ReportTest, NumberReadShowsTheValueWithEightDigits) {
    SetFrames({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x10, 0x35},
              {0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x10, 0x9A, 0x99, 0xE9, 0x40, 0x00, 0xAD});
    LastReading.valueReady = 1;
    LastReading.value = static_cast<double>(7.3f);
    EXPECT_EQ("> 00,01,04,00,10,10,10,35\r\n"
              "< 00,01,09,00,10,10,10,9A,99,E9,40,00,AD\r\n" +
                  Cp866("Данные (float): ") + "7.3000002\n" + "\r\n",
              Report(0));
}

// The first report consumes textReady, so the second one prints only the frames and the closing
// empty line.
TEST_F(ReportTest, DataIsShownOnlyOnce) {
    SetFrames({0x00}, {0x00});
    LastReading.textReady = 1;
    std::strcpy(LastReading.text, "name");
    EXPECT_NE(std::string::npos, Report(0).find("name\n"));
    EXPECT_EQ("> 00\r\n< 00\r\n\r\n", Report(0));
    EXPECT_EQ(0, LastReading.textReady);
}

// Results below 256 still print both frames before the error line; 2, 3, 4 and 255 have
// descriptions, while 17 and 1 show only their number.
TEST_F(ReportTest, ErrorsWithAReplyShowFramesThenTheErrorLine) {
    const std::string frames = "> 00,01,04,00,10,10,30,55\r\n< 00,01,05,00,40,10,30,03,89\r\n";
    struct Case { int result; std::string line; };
    const Case cases[] = {
        {2, kError + "2" + Cp866(" - неверный формат данных") + "\r\n"},
        {3, kError + "3" +
                Cp866(" - ошибка в параметрах. Описание параметра Z,R в приборе отсутствует \r\n"
                      "или операция над параметром не поддерживается.") + "\r\n"},
        {4, kError + "4" + Cp866(" - данные не готовы.  Например, при запросе pX/pH прибор не градуирован.") + "\r\n"},
        {255, kError + "255" +
                  Cp866(" - прибор не исправен.\r\nВыдается при срабатывании системы самодиагностики.") + "\r\n"},
        {17, kError + "17\r\n"},
        {1, kError + "1\r\n"},
    };
    for (const Case& c : cases) {
        SetFrames({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x30, 0x55}, {0x00, 0x01, 0x05, 0x00, 0x40, 0x10, 0x30, 0x03, 0x89});
        EXPECT_EQ(frames + c.line, Report(c.result)) << c.result;
    }
}

// From 256 up no frames are printed, and ready data is not shown either.
TEST_F(ReportTest, LinkFailuresShowOnlyTheErrorLine) {
    struct Case { int result; std::string expected; };
    const Case cases[] = {
        {256, kError + "256" + Cp866(" - нет связи") + "\r\n"},
        {257, kError + "257" + Cp866(" - ошибка пакета") + " \r\n"},      // the no-break space shows as a space
        {258, kError + "258" + Cp866(" - ошибка COM порта") + " \r\n"},
        {300, kError + "300\r\n"},
    };
    for (const Case& c : cases) {
        SetFrames({0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15}, {0x00, 0x01});
        LastReading.textReady = 1;  // data is not shown without an accepted reply
        std::strcpy(LastReading.text, "stale");
        EXPECT_EQ(c.expected, Report(c.result)) << c.result;
    }
}

// An empty reply prints no "< " line, only its line end, followed by the closing empty line.
TEST_F(ReportTest, NoReplyFrameShowsAnEmptyResponseLine) {
    SetFrames({0x00, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x14}, {});
    EXPECT_EQ("> 00,00,04,00,10,00,00,14\r\n\r\n\r\n", Report(0));
}

// With rxLength far beyond the buffer, exactly LINK_FRAME_CAPACITY bytes are printed.
TEST_F(ReportTest, LengthsBeyondTheBuffersNeverPrintPastThem) {
    link.txLength = 8;
    link.rxLength = 100000;
    std::memset(link.rxFrame, 0xAB, sizeof link.rxFrame);
    const std::string report = Report(0);
    std::string expectedRx = "< AB";
    for (int i = 1; i < LINK_FRAME_CAPACITY; ++i) expectedRx += ",AB";
    EXPECT_NE(std::string::npos, report.find(expectedRx + "\r\n"));
}

}  // namespace
