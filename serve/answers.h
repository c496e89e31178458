// The server's answers, as text built from the history (serve/history.h); pure, so the tests
// read them without a server. What every client gets (/api/latest, /metrics, /api/view) is
// built once for all of them (serve/store.h); /api/readings is built per request.
//
//   /api/latest          the latest record of each instrument: a JSON array of the objects
//                        JSON Lines writes (--jsonl), in ascending address order
//   /api/readings?since  the records after sequence number N, at most READINGS_PER_ANSWER and
//                        READINGS_BYTES_MAX bytes: {"first":F,"last":L,"newest":W,"dropped":D,
//                        "records":[{"seq":N,...the JSON Lines fields...}]}; F and W the oldest
//                        and newest kept, L the last record answered (W when none is), where
//                        a follower asks on from
//   /metrics             the Prometheus text format 0.0.4
//   /api/view            what the page shows: the server's time, each instrument's latest record
//                        and name, and the charts reduced to PLOT_COLUMNS pixel columns as
//                        --plot reduces
//
// The largest answer of each route (T: the texts of a record, at most 32 of 1019 characters,
// each character 6 bytes at most in JSON; P: the port's name; I: instruments, at most 256;
// Q: parameters, at most 32):
//   /, /page.js, /page.css    fixed: the page's own texts (serve/page.cpp), a few KiB each
//   /favicon.ico              nothing (204); a refusal: a line of fixed text
//   /api/latest               I × (one record: 90 + 6P + Q × 60 + T), at most 256 × 193 KiB
//                             with every text at its longest; a few hundred bytes an instrument
//                             of three numbers
//   /metrics                  2 KiB + I × Q × 20 lines of at most 200 + 6P bytes each, and a
//                             line per log: at most 256 × 32 × 20 lines
//   /api/view                 3 KiB + Q × 300 + the instruments (as /api/latest, and a name of
//                             at most 6 × 1019 bytes each) + the chart: Q panels × (4 KiB of
//                             failure columns + min(I, 32) series × PLOT_COLUMNS bins of at most
//                             90 bytes); about 430 KiB for a day of three instruments of three
//                             numbers
//   /api/readings             READINGS_BYTES_MAX, whatever is asked (a record alone is far less)
// /api/latest, /metrics and /api/view are built at most once per new data for all clients (the
// view's chart by the first request that finds it behind, serve/store.h) and written to each
// from the one copy; the fixed texts are written from the program's own. A HEAD request builds
// no body at all.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "serve/history.h"

constexpr int READINGS_PER_ANSWER = 1000;
constexpr std::size_t READINGS_BYTES_MAX = 1024 * 1024;

void AppendLatest(std::string& out, const History& history);

void AppendMetrics(std::string& out, const History& history);

// /api/view in three parts, so that what changes at another pace is built apart:
//   {"now":N,                                the server's clock (milliseconds since 1970 UTC),
//                                            written per answer, so that the page shows ages
//                                            whatever the browser's clock says
//   "intervalMs":...,"instruments":[...],    the head: each instrument's latest record and name
//   "seq":S,"chart":{...}}\n                 the chart of the kept records, S the newest
void AppendViewNow(std::string& out, long long nowMs);
void AppendViewHead(std::string& out, const History& history);
void AppendViewChart(std::string& out, const std::vector<ParameterRow>& rows, const HistorySpan& span);
// All three (the tests').
void AppendView(std::string& out, const History& history, long long nowMs);

// /api/readings: the records after `since` copied from the history under its lock (at most
// READINGS_PER_ANSWER of them, and texts of at most READINGS_BYTES_MAX bytes), then made text
// without it.
struct ReadingsCopy {
    long long first, newest, dropped;
    long long from;  // the first copied record's sequence number
    int count;
    int stride;
    std::vector<unsigned char> records;  // count × stride bytes; a text reading's id: its index in texts
    std::vector<std::string> texts;
};
void CopyReadings(const History& history, long long since, ReadingsCopy& copy);
// The answer in its parts: head, records, tail; the three together at most READINGS_BYTES_MAX
// (at least one record when there is one). history: its port and rows, which never change.
void AppendReadings(std::string& head, std::string& records, std::string& tail, const History& history,
                    const ReadingsCopy& copy);
// The whole answer at once (the tests').
void AppendReadings(std::string& out, const History& history, long long since);

// "since=N" as a query gives it: digits only, at most 18; false otherwise.
bool ParseSince(const std::string& text, long long& since);
