// What reaches a terminal and what reaches a pipe: a terminal with a UTF-8 locale is
// shown what a code page 866 console shows; pipes and other terminals get the bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/code_pages.h"
#include "tests/process.h"

namespace {

// "Ошибка " in code page 866, then the code page's last two letters and box corner.
const char* const kHex = "8EE8A8A1AAA020F0F1DAFF";
const std::string kRaw = "\x8E\xE8\xA8\xA1\xAA\xA0\x20\xF0\xF1\xDA\xFF";
const std::string kUtf8 = "Ошибка Ёё┌\u00A0";

// Runs print_text with the given locale and its standard output on fd; returns its exit status.
int RunPrintText(int fd, const char* locale) {
    ProcessSetup setup;
    setup.args = {PRINT_TEXT_PATH, kHex};
    setup.environment = {std::string("LC_ALL=") + locale};
    setup.stdoutFd = fd;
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

std::string ThroughPty(const char* locale) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    EXPECT_EQ(0, RunPrintText(slave, locale));
    const std::string text = ReadAvailable(master);
    close(slave);
    close(master);
    return text;
}

}  // namespace

TEST(TerminalOutput, UnicodeTerminalSeesCodePage866Rendered) {
    EXPECT_EQ(kUtf8, ThroughPty("C.UTF-8"));
}

TEST(TerminalOutput, OtherTerminalsAndPipesGetTheBytes) {
    EXPECT_EQ(kRaw, ThroughPty("C"));

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    EXPECT_EQ(0, RunPrintText(fds[1], "C.UTF-8"));
    close(fds[1]);
    EXPECT_EQ(kRaw, ReadAvailable(fds[0]));
    close(fds[0]);
}

TEST(TerminalOutput, ClosedPipeDoesNotEndTheProgram) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    const int status = RunPrintText(fds[1], "C");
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
