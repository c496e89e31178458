// The POSIX line settings as a pure function that a test can check field by field.
#pragma once

#include <termios.h>

// The termios record for the line: 9600 baud, 8 data bits, no parity, 1 stop bit, receiver
// on, modem lines ignored, no flow control of any kind, raw input and output (no CR/NL
// translation, no stripping, no XON/XOFF), non-canonical without echo or signals, reads that
// return what is there (VMIN 0, VTIME 0: the program times its own reads). Every flag word is
// set whole, so nothing a previous user of the port left behind survives; the control
// characters are kept, as none of them acts with these flags.
inline termios LineSettings(const termios& current) {
    termios t = current;
    t.c_iflag = IGNBRK;                // a break is no byte; no translation, no flow control
    t.c_oflag = 0;                     // no output processing
    t.c_lflag = 0;                     // no echo, no line editing, no signals
    t.c_cflag = CS8 | CREAD | CLOCAL;  // 8N1, receiver on, modem lines ignored, no RTS/CTS
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}
