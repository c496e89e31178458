// One connection of the page's server (connections.cpp), and the library's stream over it:
// reads take the connection's buffer first (so requests sent together are answered in order
// from it) and then the socket within the request's bound; writes give up on a client that
// takes nothing for SERVE_WRITE_STALL_MS, on an answer longer than SERVE_ANSWER_MS, on a slow
// answer when SERVE_SLOW_ANSWERS_MAX others are being written, and at once when the server stops.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>

#include "platform/socket.h"
#include "serve/connections.h"
#include "timing/deadline.h"

struct Connection {
    Socket socket{NO_SOCKET};
    std::string peer;                      // the client's address, as text
    unsigned char head[SERVE_HEAD_SIZE];   // what has come and is not yet taken: [begin, end)
    int begin = 0;
    int end = 0;
    int scanned = 0;                       // the search for the head's end goes on from here
    long long idleSinceMs = 0;             // accepted, or its last answer written
    long long headStartMs = -1;            // the first byte of the request being read; -1: none
    long long lingerUntilMs = -1;          // closing: what still comes is read until then
    long long lingered = 0;                // and how much of it
    int requests = 0;                      // answered on it
};

long long NowMs();

// A whole request head is in the buffer: its empty line has come.
bool HeadComplete(Connection& c);

// What the answers took from the buffer goes; the rest moves to its start.
void CompactHead(Connection& c);

class ConnectionStream final : public httplib::Stream {
public:
    // slowAnswers: the slow answers being written, shared by every worker.
    ConnectionStream(Connection& connection, const std::atomic<bool>& stopping, std::atomic<int>& slowAnswers);
    ~ConnectionStream() override;
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    bool is_readable() const override;
    bool wait_readable() const override;
    bool wait_writable() const override;
    bool is_peer_alive() const override;
    ssize_t read(char* bytes, size_t size) override;
    ssize_t write(const char* bytes, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;
    time_t duration() const override;
    const char* buffered_data(size_t& size) const override;
    void consume_buffered(size_t size) override;

    // A read or write failed or ran out of time: the connection is done with.
    bool Failed() const { return failed_; }

private:
    // Waits until the socket is ready as wanted, the deadline passes or the server stops.
    bool WaitUntil(short wanted, const Deadline& deadline) const;
    // Counts the time a write waited for the client; false when the answer, now a slow one, is
    // one too many.
    bool StillWelcome(long long waitedUs);

    Connection& c_;
    const std::atomic<bool>& stopping_;
    const long long startMs_;
    const Deadline readBy_;    // the rest of a request, should the buffer not hold it all
    const Deadline answerBy_;  // the whole answer
    std::atomic<int>& slowAnswers_;
    long long waitedUs_ = 0;   // the writes' waits for the client, in all
    bool slow_ = false;        // counted among the slow answers
    mutable bool failed_ = false;
};
