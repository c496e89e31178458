// Timed reads and writes on a POSIX descriptor, shared by the serial device and the TCP
// connection: every wait is a poll() against a steady-clock deadline.
#pragma once

#include "timing/deadline.h"

// Waits for the events on fd until the deadline; returns poll's revents, or 0 once expired.
// A deadline that passed before the wait began (the process was held up) still gets one
// look, so bytes already waiting are taken, as a driver that times them itself would.
short WaitFor(int fd, short events, const Deadline& deadline);

// Sleeps on the monotonic clock.
void SleepMs(int ms);

struct ReadRule;

// Reads by the rule (timed_read.h); ended tells whether the line ended meanwhile.
int ReadWithin(int fd, unsigned char* bytes, int count, const ReadRule& rule, bool& ended);

// Writes count bytes within the write bound (SERIAL_WRITE_PER_BYTE_MS a byte plus
// SERIAL_WRITE_CONSTANT_MS), by send() with no SIGPIPE for a socket. Returns the bytes sent.
int WriteWithin(int fd, const unsigned char* bytes, int count, bool socket, const Deadline& deadline);
