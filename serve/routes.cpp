#include "serve/routes.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "serve/answers.h"
#include "serve/page.h"
#include "serve/store.h"

namespace {

long long NowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An answer written to the client from texts that outlive it, none copied; a HEAD request gets
// its length and nothing is written.
void AnswerWith(httplib::Response& response, const Answer& answer, const char* type) {
    response.set_content_provider(AnswerSize(answer), type,
                                  [answer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      std::size_t start = 0;
                                      for (const SharedText& part : answer.parts) {
                                          const std::size_t end = start + part->size();
                                          if (length > 0 && offset < end) {
                                              const std::size_t count = std::min(end - offset, length);
                                              if (!sink.write(part->data() + (offset - start), count)) return false;
                                              offset += count;
                                              length -= count;
                                          }
                                          start = end;
                                      }
                                      return true;
                                  });
}

void AnswerWith(httplib::Response& response, const SharedText& text, const char* type) {
    AnswerWith(response, Answer{{text}}, type);
}

// The page's own texts, fixed for the program's life.
void AnswerFixed(httplib::Response& response, const char* text, const char* type) {
    const std::size_t size = std::strlen(text);
    response.set_content_provider(size, type, [text, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(text + offset, std::min(length, size - offset));
    });
}

// A HEAD request's answer whose length would be known only once its body was built: its
// headers without a length (the body is never asked for).
void AnswerNoLength(httplib::Response& response, const char* type) {
    response.set_content_provider(type, [](std::size_t, httplib::DataSink& sink) {
        sink.done();
        return true;
    });
}

const char JSON[] = "application/json; charset=utf-8";

}  // namespace

void Route(httplib::Server& server, Store& store) {
    Store* s = &store;
    server.Get("/", [](const httplib::Request&, httplib::Response& r) {
        AnswerFixed(r, PAGE_HTML, "text/html; charset=utf-8");
    });
    // Browsers ask for it unbidden: nothing, rather than an error in the page's console.
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    server.Get("/page.js", [](const httplib::Request&, httplib::Response& r) {
        AnswerFixed(r, PAGE_SCRIPT, "text/javascript; charset=utf-8");
    });
    server.Get("/page.css", [](const httplib::Request&, httplib::Response& r) {
        AnswerFixed(r, PAGE_STYLE, "text/css; charset=utf-8");
    });
    // What every client gets: the store's one copy (serve/store.h).
    server.Get("/api/latest", [s](const httplib::Request&, httplib::Response& r) {
        AnswerWith(r, StoreLatest(*s), JSON);
    });
    server.Get("/api/readings", [s](const httplib::Request& q, httplib::Response& r) {
        long long since = 0;
        if (q.has_param("since") && !ParseSince(q.get_param_value("since"), since)) {
            r.status = 400;
            r.set_content("since: a sequence number, 0 or more\n", "text/plain; charset=utf-8");
            return;
        }
        if (q.method == "HEAD") {  // its length is known only once it is built
            AnswerNoLength(r, JSON);
            return;
        }
        Answer answer;
        StoreReadings(*s, since, answer);
        AnswerWith(r, answer, JSON);
    });
    server.Get("/api/view", [s](const httplib::Request& q, httplib::Response& r) {
        Answer answer;
        if (StoreView(*s, NowUtcMs(), answer, q.method != "HEAD"))
            AnswerWith(r, answer, JSON);
        else
            AnswerNoLength(r, JSON);  // HEAD before the chart was ever built
    });
    server.Get("/metrics", [s](const httplib::Request&, httplib::Response& r) {
        AnswerWith(r, StoreMetrics(*s), "text/plain; version=0.0.4; charset=utf-8");
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& r) {
        if (!r.body.empty()) return;
        r.set_content(r.status == 404 ? "Not found\n" : "Bad request\n", "text/plain; charset=utf-8");
    });
    server.set_default_headers({
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
    });
}
