// --serve: the watch's records on a small HTTP server of its own beside the watch: a live page,
// /api/latest, /api/readings and /metrics (serve/answers.h). The server runs on threads of its
// own; the watch hands each record over through a sink that never waits (serve/handover.h).
#pragma once

#include "log/parameter.h"
#include "log/sinks.h"

constexpr int SERVE_HOST_SIZE = 64;
constexpr int SERVE_NAMES_MAX = 8;      // --serve-name, at most this often
constexpr int SERVE_NAME_SIZE = 256;    // a DNS name of 253 characters, a final dot and its end

struct ServeAddress {
    char host[SERVE_HOST_SIZE];  // as bound: "127.0.0.1", "0.0.0.0", "::", "::1" (no brackets)
    int port;                    // 0: a free one
};

// Reads "[HOST:]PORT": PORT alone (on 127.0.0.1), "0.0.0.0:8080", "[::]:8080", "[::1]:0",
// "localhost:8080". HOST is an IPv4 or bracketed IPv6 address, or localhost. False otherwise.
bool ParseServeAddress(const char* text, ServeAddress& address);

struct ServeSetup {
    ServeAddress address;
    const char* port;           // the instruments' port, as the logs name it (UTF-8)
    const ParameterRow* rows;   // the parameters a record holds
    int count;
    long long intervalMs;       // the watch's interval
    const FileLog* logs[3];     // CSV, JSON Lines, line protocol: their lines lost (any may be unopened)
    const char* const* names;   // --serve-name: more names a request's Host may give
    int nameCount;
};

enum class ServeStarted {
    Serving,
    Unavailable,  // the port in use, an address not of this computer
    NoThreads,    // the system would not start the server's threads (short of memory or threads)
};

// Binds the address and starts serving; when it cannot, nothing runs.
ServeStarted ServeStart(const ServeSetup& setup);

// The port actually bound (PORT 0 takes a free one).
int ServePort();

// Every server thread runs below the watch (the system let each lower its priority).
bool ServeThreadsLowered();

constexpr int SERVE_URL_SIZE = SERVE_HOST_SIZE + 24;
constexpr int SERVE_URLS_SIZE = 4096;

// The page's addresses as a browser takes them, with the port actually bound, separated by
// spaces: "http://127.0.0.1:8080/", "http://[::1]:8080/"; bound to 0.0.0.0, every IPv4 address
// of this computer's interfaces another computer can open ("http://192.0.2.7:8080/
// http://198.51.100.3:8080/"), bound to ::, every IPv4 and IPv6 one.
void ServeUrls(const ServeAddress& address, char* text, int size);

// The first of them.
void ServeUrl(const ServeAddress& address, char* text, int size);

// The sink the watch hands its records to.
Sink ServeSink();

// Stops the server within SERVE_STOP_MS: every connection's reads and writes end at once (an
// answer being written is given up) and the threads are joined; one the processor has not
// reached by then (they run below everything) is left to end with the process. Safe to call
// when it never started.
// True when the page was served to the end; false when the server stopped accepting
// connections before (a failure of the system's accept).
bool ServeStop();
constexpr int SERVE_STOP_MS = 400;
