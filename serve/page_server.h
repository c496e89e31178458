// The library's server as the page uses it: its request handling and routes alone, one
// request at a time on a stream the program's own connections give it (connections.cpp),
// with the server-wide policy: GET and HEAD only, a request's Host one of the server's own
// names, no request body, no Range (an answer is never cut up or multiplied).
#pragma once

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "serve/addresses.h"

class PageServer : public httplib::Server {
public:
    PageServer();

    // The names a Host may give. When bound to any address, the interfaces' addresses are
    // listed again (at most every SERVE_NAMES_REFRESH_MS) for a numeric Host not among them:
    // an address the computer took since (DHCP, a cable plugged in) is its own too.
    void SetOwnNames(const OwnNames& names);

    // Reads one request from the stream and answers it. False when no request could be read or
    // its answer not written. closeAfter: the connection ends after this answer (the client
    // asked, the answer refused the request, or lastRequest made the answer say so).
    bool Serve(httplib::Stream& stream, const std::string& peer, bool lastRequest, bool& closeAfter);

    // The library writes a streamed answer only while it thinks its listening socket open:
    // serving, with a socket (the program's own); or stopped, every such answer ended at once.
    void SetServing(std::intptr_t listeningSocket);
    void StopServing();

private:
    HandlerResponse Policy(const httplib::Request& request, httplib::Response& response);
    bool HostIsOwn(const httplib::Request& request, httplib::Response& response);

    std::mutex namesLock_;
    OwnNames names_{};
    long long refreshedMs_ = 0;
};

// Answers the requests in bytes as one connection's, as the connections would (a head answered
// only when its empty line has come, one too large refused with 431), until the connection
// would close or wait for more; what is written goes to answers, cut at answersMax.
void ServeFromMemory(PageServer& server, const char* bytes, std::size_t size, std::string& answers,
                     std::size_t answersMax);
