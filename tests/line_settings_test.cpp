// The POSIX line settings record, field by field, from a zeroed record and from one that a
// previous user of the port left in every wrong state at once.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/rules_posix.h"

namespace {

void ExpectLineSettings(const termios& t) {
    EXPECT_EQ(B9600, cfgetispeed(&t));
    EXPECT_EQ(B9600, cfgetospeed(&t));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE) << "8 data bits";
    EXPECT_EQ(0u, t.c_cflag & PARENB) << "no parity";
    EXPECT_EQ(0u, t.c_cflag & CSTOPB) << "1 stop bit";
    EXPECT_EQ(static_cast<tcflag_t>(CREAD | CLOCAL), t.c_cflag & (CREAD | CLOCAL)) << "receiver on, modem lines ignored";
    EXPECT_EQ(0u, t.c_cflag & CRTSCTS) << "no RTS/CTS";
    EXPECT_EQ(0u, t.c_cflag & HUPCL);
    EXPECT_EQ(0u, t.c_iflag & (IXON | IXOFF | IXANY)) << "no XON/XOFF";
    EXPECT_EQ(0u, t.c_iflag & (ICRNL | INLCR | IGNCR | IUCLC)) << "CR and NL as they come";
    EXPECT_EQ(0u, t.c_iflag & (ISTRIP | INPCK | PARMRK | IGNPAR | BRKINT | IMAXBEL)) << "every byte whole";
    EXPECT_EQ(0u, t.c_oflag & (OPOST | ONLCR | OCRNL | ONOCR | ONLRET)) << "raw output";
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE)) << "non-canonical, no echo";
    EXPECT_EQ(0u, t.c_lflag & (ISIG | IEXTEN | TOSTOP | NOFLSH)) << "no signals, no extensions";
    EXPECT_EQ(0, t.c_cc[VMIN]);
    EXPECT_EQ(0, t.c_cc[VTIME]);
}

TEST(PosixLineSettings, FromAZeroedRecordEveryFieldIsSet) {
    termios zero;
    std::memset(&zero, 0, sizeof zero);
    ExpectLineSettings(LineSettings(zero));
}

TEST(PosixLineSettings, APortLeftInAnotherProgramsStateIsOverriddenInEveryField) {
    // Every bit set, then 19200 baud 7E2 with RTS/CTS: what a modem or a console leaves.
    termios hostile;
    std::memset(&hostile, 0xFF, sizeof hostile);
    hostile.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
    cfsetispeed(&hostile, B19200);
    cfsetospeed(&hostile, B19200);
    hostile.c_cc[VMIN] = 1;
    hostile.c_cc[VTIME] = 5;
    ExpectLineSettings(LineSettings(hostile));
}

}  // namespace
