// What reaches a terminal and what reaches a pipe: a terminal is shown what a code page 866
// console shows, in the terminal's own character set; pipes get the bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "console/code_pages.h"
#include "tests/process.h"

namespace {

// A text with bytes from 80h to 9Fh, which other character sets take for control codes (the
// "Э" of "ЭДС" is 9Dh, an OSC), letters, signs, box drawing and the line end the program
// writes: each character's byte in code page 866, its UTF-8 form, and its byte in KOI8-R
// ("?" where KOI8-R has none).
struct Character { unsigned char cp866; const char* utf8; const char* koi8r; };
const Character kText[] = {
    {0x9D, "Э", "\xFC"}, {0x84, "Д", "\xE4"}, {0x91, "С", "\xF3"}, {0x20, " ", " "},
    {0x8E, "О", "\xEF"}, {0xE8, "ш", "\xDB"}, {0xA8, "и", "\xC9"}, {0xA1, "б", "\xC2"},
    {0xAA, "к", "\xCB"}, {0xA0, "а", "\xC1"}, {0x9F, "Я", "\xF1"}, {0x20, " ", " "},
    {0xF0, "Ё", "\xB3"}, {0xF1, "ё", "\xA3"}, {0xDA, "┌", "\x82"}, {0xF8, "°", "\x9C"},
    {0xFA, "·", "\x9E"}, {0xFE, "■", "\x94"}, {0xFC, "№", "?"}, {0xFF, "\u00A0", "\x9A"},
    {0x0D, "\r", "\r"}, {0x0A, "\n", "\n"},
};

enum class Shown { Bytes, Utf8, Koi8r, Ascii };

// The text, `times` over, as a terminal of that kind must receive it.
std::string Expected(Shown shown, int times = 1) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        for (const Character& c : kText) {
            if (shown == Shown::Bytes) text += static_cast<char>(c.cp866);
            if (shown == Shown::Utf8) text += c.utf8;
            if (shown == Shown::Koi8r) text += c.koi8r;
            if (shown == Shown::Ascii) text += c.cp866 < 0x80 ? static_cast<char>(c.cp866) : '?';
        }
    }
    return text;
}

// The text's code page 866 bytes in hexadecimal, for print_text.
std::string TextHex(int times = 1) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < times; ++i)
        for (const Character& c : kText) hex += {digits[c.cp866 >> 4], digits[c.cp866 & 0x0F]};
    return hex;
}

struct PrintRun {
    std::vector<std::string> environment;  // the locale: on top of none at all
    std::string hex = TextHex();
    bool toError = false;  // print to standard error rather than standard output
};

// Runs print_text with the stream it writes to on fd; returns its exit status.
int RunPrintText(int fd, const PrintRun& run) {
    ProcessSetup setup;
    setup.args = {PRINT_TEXT_PATH, run.hex};
    if (run.toError) setup.args.insert(setup.args.begin() + 1, "--err");
    setup.unset = {"LC_ALL", "LC_CTYPE", "LANG"};
    setup.environment = run.environment;
    (run.toError ? setup.stderrFd : setup.stdoutFd) = fd;
    ProcessEnd end;
    EXPECT_TRUE(WaitProcess(StartProcess(setup), 20, end));
    return end.status;
}

std::string ReadAvailable(int fd) {
    std::string text;
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::string ThroughPty(const PrintRun& run) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    EXPECT_EQ(0, RunPrintText(slave, run)) << "every byte was written";
    const std::string text = ReadAvailable(master);
    close(slave);
    close(master);
    return text;
}

std::string ThroughPipe(const PrintRun& run) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    EXPECT_EQ(0, RunPrintText(fds[1], run));
    close(fds[1]);
    const std::string text = ReadAvailable(fds[0]);
    close(fds[0]);
    return text;
}

}  // namespace

TEST(TerminalOutput, ATerminalIsShownTheTextInItsOwnCharacterSet) {
    // The locale's character set, or, for a locale that is not installed, the set its name
    // gives; ASCII when none is named or iconv does not know the set.
    struct Case { const char* what; std::vector<std::string> environment; Shown shown; };
    const Case cases[] = {
        {"UTF-8", {"LC_ALL=C.UTF-8"}, Shown::Utf8},
        {"UTF-8, named by a locale that is not installed", {"LANG=xx_XX.utf8"}, Shown::Utf8},
        {"code page 866 shows the bytes themselves", {"LC_ALL=ru_RU.CP866"}, Shown::Bytes},
        {"code page 866 by its other name", {"LC_ALL=ru_RU.IBM866"}, Shown::Bytes},
        {"KOI8-R", {"LC_ALL=ru_RU.KOI8-R"}, Shown::Koi8r},
        {"KOI8-R, with a modifier", {"LC_ALL=ru_RU.KOI8-R@test"}, Shown::Koi8r},
        {"LC_CTYPE comes before LANG", {"LC_CTYPE=ru_RU.KOI8-R", "LANG=C.UTF-8"}, Shown::Koi8r},
        {"LC_ALL comes before LC_CTYPE", {"LC_ALL=C", "LC_CTYPE=C.UTF-8"}, Shown::Ascii},
        {"the C locale", {"LC_ALL=C"}, Shown::Ascii},
        {"no locale set at all", {}, Shown::Ascii},
        {"a locale name without a character set", {"LC_ALL=xx_XX"}, Shown::Ascii},
        {"a character set iconv does not know", {"LC_ALL=ru_RU.NO-SUCH-SET"}, Shown::Ascii},
    };
    for (const Case& c : cases) {
        PrintRun run;
        run.environment = c.environment;
        EXPECT_EQ(Expected(c.shown), ThroughPty(run)) << c.what;
    }
}

TEST(TerminalOutput, ATextLongerThanTheBuffersArrivesWhole) {
    // More than one chunk of the console's rendering, and in a set of two bytes a letter
    // (EUC-JP: "Д" is A7h A5h) more than one buffer of the conversion.
    struct Case { const char* what; const char* locale; std::string hex; std::string shown; };
    std::string manyDe, manyDeInEucJp;
    for (int i = 0; i < 300; ++i) manyDe += "84", manyDeInEucJp += "\xA7\xA5";
    const Case cases[] = {
        {"UTF-8", "C.UTF-8", TextHex(30), Expected(Shown::Utf8, 30)},
        {"KOI8-R", "ru_RU.KOI8-R", TextHex(30), Expected(Shown::Koi8r, 30)},
        {"ASCII", "C", TextHex(30), Expected(Shown::Ascii, 30)},
        {"EUC-JP", "ja_JP.EUC-JP", manyDe, manyDeInEucJp},
    };
    for (const Case& c : cases) {
        PrintRun run;
        run.environment = {std::string("LC_ALL=") + c.locale};
        run.hex = c.hex;
        EXPECT_EQ(c.shown, ThroughPty(run)) << c.what;
    }
}

TEST(TerminalOutput, PipesGetTheBytesWhateverTheLocale) {
    for (const char* locale : {"C.UTF-8", "ru_RU.KOI8-R", "C", "ru_RU.CP866"}) {
        PrintRun run;
        run.environment = {std::string("LC_ALL=") + locale};
        EXPECT_EQ(Expected(Shown::Bytes), ThroughPipe(run)) << locale;
        run.toError = true;
        EXPECT_EQ(Expected(Shown::Bytes), ThroughPipe(run)) << locale << ", standard error";
    }
}

TEST(TerminalOutput, StandardErrorIsShownAsStandardOutputIs) {
    PrintRun run;
    run.toError = true;  // standard output is /dev/null, no terminal
    for (const auto& [locale, shown] : {std::pair{"C.UTF-8", Shown::Utf8}, std::pair{"ru_RU.KOI8-R", Shown::Koi8r},
                                        std::pair{"C", Shown::Ascii}}) {
        run.environment = {std::string("LC_ALL=") + locale};
        EXPECT_EQ(Expected(shown), ThroughPty(run)) << locale;
    }
}

TEST(TerminalOutput, ClosedPipeDoesNotEndTheProgram) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    const int status = RunPrintText(fds[1], PrintRun{});
    close(fds[1]);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
}

TEST(CodePage866, MapsBytesToTheCharactersAConsoleShows) {
    struct Case { unsigned char byte; char16_t shown; };
    const Case cases[] = {
        {0x41, u'A'}, {0x0D, u'\r'}, {0x80, u'А'}, {0x9F, u'Я'}, {0xA0, u'а'}, {0xAF, u'п'},
        {0xE0, u'р'}, {0xEF, u'я'}, {0xF0, u'Ё'}, {0xF1, u'ё'}, {0xB0, u'░'}, {0xB3, u'│'},
        {0xC4, u'─'}, {0xC5, u'┼'}, {0xCD, u'═'}, {0xDA, u'┌'}, {0xDB, u'█'}, {0xDF, u'▀'},
        {0xF8, u'°'}, {0xFA, u'·'}, {0xFC, u'№'}, {0xFD, u'¤'}, {0xFE, u'■'}, {0xFF, u'\u00A0'},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, Cp866ToUnicode(c.byte)) << int{c.byte};

    std::set<char16_t> distinct;
    for (int b = 0; b < 256; ++b) distinct.insert(Cp866ToUnicode(static_cast<unsigned char>(b)));
    EXPECT_EQ(256u, distinct.size()) << "every byte shows as a character of its own";
}
