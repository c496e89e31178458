// The server's answers, as text built from the history (serve/history.h); pure, so the tests
// read them without a server.
//   /api/latest          the latest record of each instrument: a JSON array of the objects
//                        JSON Lines writes (--jsonl), in ascending address order
//   /api/readings?since  the records after sequence number N, at most READINGS_PER_ANSWER:
//                        {"first":F,"last":L,"records":[{"seq":N,...the JSON Lines fields...}]}
//   /metrics             the Prometheus text format 0.0.4
//   /api/view            what the page shows: each instrument's latest record and name, and
//                        the charts reduced to PLOT_COLUMNS pixel columns as --plot reduces
#pragma once

#include <string>

#include "serve/history.h"

constexpr int READINGS_PER_ANSWER = 1000;

void AppendLatest(std::string& out, const History& history);

void AppendReadings(std::string& out, const History& history, long long since);

void AppendMetrics(std::string& out, const History& history);

// nowMs: the server's clock (milliseconds since 1970 UTC), so that the page shows ages
// whatever the browser's clock says.
void AppendView(std::string& out, const History& history, long long nowMs);

// "since=N" as a query gives it: digits only, at most 18; false otherwise.
bool ParseSince(const std::string& text, long long& since);
