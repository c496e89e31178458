// The page's routes on the server: the fixed page, /api/latest, /api/readings, /api/view and
// /metrics, each answered from the store (serve/store.h) without a copy of what every client
// shares; a HEAD request builds nothing.
#pragma once

#include <httplib.h>

struct Store;

void Route(httplib::Server& server, Store& store);
