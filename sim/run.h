// What the whole simulator run shares: its log of frames, the sleeps that keep its schedule
// (a wake-up later than LATE_REPORT_MICROS is logged as "late"), and the stop a signal asks
// for, with the pipe that wakes a waiting poll.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdio>

extern FILE* logFile;
extern bool logTimes;
extern int wakeRead;  // readable when a signal came
extern volatile sig_atomic_t stopRequested;
extern bool commandRuns;  // a stop then waits for the command to end

// The simulator keeps a schedule (delays, gaps, the line's pace) by sleeping to absolute
// times. Waking later than this is logged as "late": on a busy machine the run did not
// have the timing it asked for, through no fault of the program under test.
constexpr long long LATE_REPORT_MICROS = 10000;

// "what" and the bytes in hexadecimal, a line in the log (with the monotonic time first, asked).
void LogFrame(const char* what, const unsigned char* bytes, int count);
void LogLate(const char* what, long long micros);

long long MicrosBetween(const timespec& from, const timespec& to);
timespec Plus(timespec t, long long microseconds);

// Sleeps to the time on the monotonic clock; logs it when woken late.
void SleepUntil(const timespec& when, const char* what);

// Reads all that is waiting in fd (a non-blocking one).
void Drain(int fd);

// SIGINT, SIGTERM, SIGHUP ask for a stop, SIGCHLD only wakes; each writes to the wake pipe.
void CatchSignals();
