/*
 * Serves the HTTP library one connection through the Stream interface, over the bytes the poller
 * has already put in the connection's buffer. Reads drain [begin, end) first and then go to the
 * socket within readBy_. Writes send without blocking and wait in short slices. They give up on a
 * stall, on the answer's deadline, on the stop, or when this answer becomes one slow answer too
 * many. A failure sticks in failed_. The shared slow-answer count is joined at most once per
 * stream, in StillWelcome, and left in the destructor.
 */
#include "serve/connection_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int WAIT_SLICE_MS = 50;  // a wait looks at the stop this often (a shutdown ends it sooner)

}  // namespace

long long NowMs() { return SteadyMicros() / 1000; }

bool HeadComplete(Connection& c) {
    static const unsigned char emptyLine[] = {'\r', '\n', '\r', '\n'};
    // A head whose lines end in LF alone ends at its first empty line too: it is the library's
    // to refuse (400) at once, not left to run out of time unanswered.
    static const unsigned char bareEmptyLine[] = {'\n', '\n'};
    // Scanning resumes 3 bytes before the earlier scan's end, so an empty line split across two
    // reads is still found, but never before begin. Example: after scanning to 100, the next
    // search starts at 97.
    const int from = std::max(c.begin, c.scanned - 3);
    unsigned char* end = c.head + c.end;
    const bool found = std::search(c.head + from, end, emptyLine, emptyLine + 4) != end ||
                       std::search(c.head + from, end, bareEmptyLine, bareEmptyLine + 2) != end;
    c.scanned = c.end;
    return found;
}

void CompactHead(Connection& c) {
    // Compaction moves the untaken bytes to the start and resets scanned. The next search then
    // starts at 0.
    const int left = c.end - c.begin;
    if (c.begin > 0 && left > 0) std::memmove(c.head, c.head + c.begin, static_cast<size_t>(left));
    c.begin = 0;
    c.end = left;
    c.scanned = 0;
}

ConnectionStream::ConnectionStream(Connection& connection, const std::atomic<bool>& stopping, std::atomic<int>& slowAnswers)
    : c_(connection), stopping_(stopping), startMs_(NowMs()), readBy_(SERVE_HEAD_MS), answerBy_(SERVE_ANSWER_MS),
      slowAnswers_(slowAnswers) {}

ConnectionStream::~ConnectionStream() {
    if (slow_) slowAnswers_.fetch_sub(1);
}

bool ConnectionStream::StillWelcome(long long waitedUs) {
    waitedUs_ += waitedUs;
    // Waits add up over the whole answer. Once they reach SERVE_SLOW_AFTER_MS, the answer tries to
    // join the slow ones. If SERVE_SLOW_ANSWERS_MAX are already counted, the increment is undone
    // and the answer is refused. slow_ keeps the answer counted once until the destructor.
    if (slow_ || waitedUs_ < SERVE_SLOW_AFTER_MS * 1000LL) return true;
    if (slowAnswers_.fetch_add(1) >= SERVE_SLOW_ANSWERS_MAX) {
        slowAnswers_.fetch_sub(1);
        return false;
    }
    slow_ = true;
    return true;
}

bool ConnectionStream::WaitUntil(short wanted, const Deadline& deadline) const {
    for (;;) {
        if (stopping_.load()) return false;
        SocketWait wait{c_.socket, wanted, 0};
        // Waits at most WAIT_SLICE_MS at a time so a stop is seen between slices. The loop repeats
        // until the socket is ready, ends or the deadline passes.
        const int ready = SocketWaitAny(&wait, 1, std::min(deadline.RemainingMs(), WAIT_SLICE_MS));
        if (ready < 0) return false;
        if ((wait.got & wanted) != 0) return true;
        if ((wait.got & SOCKET_ENDED) != 0) return false;
        if (deadline.Expired()) return false;
    }
}

bool ConnectionStream::is_readable() const { return c_.begin < c_.end; }

bool ConnectionStream::wait_readable() const { return is_readable() || WaitUntil(SOCKET_READABLE, readBy_); }

// A write waits for the client itself; this only says whether writing can go on.
bool ConnectionStream::wait_writable() const { return !failed_ && !stopping_.load(); }

bool ConnectionStream::is_peer_alive() const { return wait_writable(); }

ssize_t ConnectionStream::read(char* bytes, size_t size) {
    const int count = static_cast<int>(std::min<size_t>(size, INT_MAX));
    // Buffered bytes are served first, at most size of them. That is what lets requests sent
    // together be answered in order.
    if (c_.begin < c_.end) {
        const int n = std::min(count, c_.end - c_.begin);
        std::memcpy(bytes, c_.head + c_.begin, static_cast<size_t>(n));
        c_.begin += n;
        return n;
    }
    // A request the buffer did not hold whole: the rest within the request's bound.
    if (failed_ || !WaitUntil(SOCKET_READABLE, readBy_)) {
        failed_ = true;
        return -1;
    }
    const int n = SocketReceive(c_.socket, reinterpret_cast<unsigned char*>(bytes), count);
    if (n <= 0) failed_ = true;  // ended, or nothing after all
    return n > 0 ? n : -1;
}

ssize_t ConnectionStream::write(const char* bytes, size_t size) {
    const int count = static_cast<int>(std::min<size_t>(size, INT_MAX));
    const Deadline stall(SERVE_WRITE_STALL_MS);  // each write must make progress within it
    // Retries until some bytes go and returns that count, which may be less than size. Any give-up
    // marks the stream failed.
    while (!failed_ && !stopping_.load() && !answerBy_.Expired()) {
        const int n = SocketSendNow(c_.socket, reinterpret_cast<const unsigned char*>(bytes), count);
        if (n > 0) return n;
        if (n < 0 || stall.Expired()) break;
        const long long waitFrom = SteadyMicros();
        WaitUntil(SOCKET_WRITABLE, Deadline::Earlier(stall, answerBy_));
        if (!StillWelcome(SteadyMicros() - waitFrom)) break;
    }
    failed_ = true;
    return -1;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = c_.peer;
    // The port is not known and reported as 0.
    port = 0;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    ip.clear();
    port = 0;
}

socket_t ConnectionStream::socket() const { return static_cast<socket_t>(c_.socket.handle); }

// The time since the stream was made, in milliseconds.
time_t ConnectionStream::duration() const { return static_cast<time_t>(NowMs() - startMs_); }

const char* ConnectionStream::buffered_data(size_t& size) const {
    size = static_cast<size_t>(c_.end - c_.begin);
    return size > 0 ? reinterpret_cast<const char*>(c_.head + c_.begin) : nullptr;
}

void ConnectionStream::consume_buffered(size_t size) {
    // Clamped to what is buffered, so begin never passes end.
    c_.begin += static_cast<int>(std::min<size_t>(size, static_cast<size_t>(c_.end - c_.begin)));
}
