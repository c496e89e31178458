// What the program does to the line itself: the settings it leaves on a serial device, and
// replies carrying every byte value, which must reach the report exactly as they were sent.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "tests/e2e_support.h"

namespace {

using namespace e2e;

std::string HexDigits(const Bytes& bytes) { return Hex(bytes, ""); }

}  // namespace

// The instrument is at address 13h (XOFF), so the search's requests carry 0Ah, 0Dh, 11h and
// 13h as addresses too.
TEST_F(Dialogue, EveryByteValueCrossesTheLineBothWays) {
    const Bytes name = EveryByteValue();
    std::vector<std::string> options = Options({"--address", "19"});
    options.insert(options.end(), {"--name-hex", HexDigits(name)});
    const Outcome run = WithSimulator(options);
    Bytes reply{0x00, 0x13, 0x04, 0x01, 0x10, 0x00, 0x00};  // length field 260
    reply.insert(reply.end(), name.begin(), name.end());
    reply = WithChecksum(reply);
    const std::string nameRow = kNameCaption + Frames(Request(19, 0, 0), reply) + TextData(AsText(name));
    const std::string rest = Rows(19).substr(Rows(19).find(kEmfCaption));
    EXPECT_EQ(kSearch + std::string(19, '.') + Found(19) + nameRow + rest + kPrompt, run.out);
    EXPECT_EQ(Logged(Join(SearchRequests(19), RowRequests(19))), run.requests);
}

// The settings a previous user left on the port (19200 baud, 2 stop bits, RTS/CTS, XON/XOFF,
// CR to NL, echo, line editing, signals, output processing, a read timer) are all replaced.
// Read back from the device once the program is done with it: a pseudo-terminal keeps every
// one of these (it always has 8 data bits and no parity, which the record's own test checks).
TEST(Line, SettingsLeftOnThePortAreReplacedByTheLinesOwn) {
    PtyInstrument line;
    line.AnswerWith(WithChecksum({0x00, 0x01, 0x07, 0x00, 0x10, 0x00, 0x00, 'p', 'H', '1'}));
    const int device = open(line.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(device, 0);
    termios hostile{};
    ASSERT_EQ(0, tcgetattr(device, &hostile));
    hostile.c_cflag |= CSTOPB | CRTSCTS | HUPCL;
    hostile.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    hostile.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP;
    hostile.c_oflag |= OPOST | ONLCR | OCRNL;
    hostile.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    hostile.c_cc[VMIN] = 1;
    hostile.c_cc[VTIME] = 5;
    cfsetispeed(&hostile, B19200);
    cfsetospeed(&hostile, B19200);
    ASSERT_EQ(0, tcsetattr(device, TCSANOW, &hostile));

    const Outcome run = Execute(ProgramCommand(false, {"--port", line.Path(), "--address", "1", "--read", "0,0"}));
    EXPECT_EQ(0, run.exitCode) << run.out;

    termios after{};
    ASSERT_EQ(0, tcgetattr(device, &after));
    close(device);
    EXPECT_EQ(B9600, cfgetispeed(&after));
    EXPECT_EQ(B9600, cfgetospeed(&after));
    EXPECT_EQ(0u, after.c_cflag & (CSTOPB | CRTSCTS | HUPCL)) << "1 stop bit, no RTS/CTS";
    EXPECT_NE(0u, after.c_cflag & CLOCAL) << "modem lines ignored";
    EXPECT_EQ(0u, after.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP)) << "raw input";
    EXPECT_EQ(0u, after.c_oflag & OPOST) << "raw output";
    EXPECT_EQ(0u, after.c_lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN)) << "non-canonical, no echo, no signals";
    EXPECT_EQ(0, after.c_cc[VMIN]);
    EXPECT_EQ(0, after.c_cc[VTIME]);
}
