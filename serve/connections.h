// The page's connections, the program's own rather than the library's: the listening sockets
// and their accept loop, one poller thread that owns every connection not being answered and
// reads each request's head into the connection's own buffer, and a few workers that answer
// complete requests through the library's request handling (PageServer), in order, on a
// stream over that buffer and the socket (connection_stream.cpp).
//
// Bounded in every way a client could push it, so that no client holds the others up or the
// watch's end: SERVE_CONNECTIONS_MAX at once, SERVE_PER_ADDRESS of them from one client address
// (the rest refused at once with 503); a request's head SERVE_HEAD_SIZE bytes at most (431),
// complete within SERVE_HEAD_MS of its first byte; an idle connection SERVE_IDLE_MS; an answer
// written with progress every SERVE_WRITE_STALL_MS and whole within SERVE_ANSWER_MS;
// SERVE_SERVED_PER_ADDRESS answers of one address written at once (its other requests wait their
// turn); SERVE_SLOW_ANSWERS_MAX slow readers' answers at once; and a stop that ends every read and
// write at once.
#pragma once

#include <cstdint>

class PageServer;

// A browser opens up to six connections to a server; a scraper or a script beside it on the
// same computer, two more. A client holding more is refused them, not let crowd out others.
constexpr int SERVE_PER_ADDRESS = 8;
constexpr int SERVE_CONNECTIONS_MAX = 256;
// Descriptors left to the rest of the program (its port, opened for each exchange, its logs, a
// device server's connection) however many clients come: fewer allowed, fewer connections.
constexpr int SERVE_DESCRIPTORS_KEPT = 32;
constexpr int SERVE_WORKERS = 8;
constexpr int SERVE_SERVED_PER_ADDRESS = 2;
constexpr int SERVE_HEAD_SIZE = 16 * 1024;
constexpr int SERVE_HEAD_MS = 1000;
constexpr int SERVE_IDLE_MS = 2000;
constexpr int SERVE_WRITE_STALL_MS = 300;
constexpr int SERVE_ANSWER_MS = 10000;
// An answer whose writes have waited this long in all for its client to take them is a slow
// one; at most SERVE_SLOW_ANSWERS_MAX of them are written at once, so that a few clients that
// read slowly, from however few addresses, always leave workers to the others: a slow answer
// beyond them is given up and its connection closed.
constexpr int SERVE_SLOW_AFTER_MS = 250;
constexpr int SERVE_SLOW_ANSWERS_MAX = SERVE_WORKERS - 2;
constexpr int SERVE_KEEP_ALIVE_REQUESTS = 1000;
// A connection closed after its last answer first reads what the client still sends (a body
// refused) for this long, and this much: closing on unread bytes would reset it, and the
// client might lose the answer.
constexpr int SERVE_LINGER_MS = 500;
constexpr long long SERVE_LINGER_BYTES = 256 * 1024;

struct Connections;

// Listens on each of the numeric hosts ("127.0.0.1", "::"; the first must be had, the others
// are taken when they can be, as ::1 beside 127.0.0.1 for localhost) on port (0: a free one).
// nullptr when the first cannot be had. boundPort: the port.
Connections* ConnectionsListen(PageServer& server, const char* const* hosts, int hostCount, int port, int& boundPort);

enum class ServeThreads {
    Lowered,     // every one started, below the watch
    NotLowered,  // started, but the system would not lower every one's priority
    NotStarted,  // the system would not start them all: those started are to be stopped
};

// Starts the poller and the workers, each asking first to run below the watch.
ServeThreads ConnectionsRun(Connections* connections);

// Stops listening, ends every connection's reads and writes at once (an answer being written
// is given up), and waits for the threads to end, at most waitMs, then frees everything. Threads
// that have not run by then (the processor busy elsewhere: they run below everything) are left
// to end with the process, and what they use with them; ended tells whether all ended.
// True when it served to the end; false when its listening failed before (the system's accept).
bool ConnectionsStop(Connections* connections, int waitMs, bool& ended);
