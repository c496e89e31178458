// A pseudo-terminal whose master side is played by a scripted instrument on a thread.
// The program side opens Path() as its serial port.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<unsigned char>;

// One step of the instrument's answer to a request.
struct ReplyStep {
    int delayMs;     // wait before this step
    Bytes bytes;     // then write these
    bool hangUp;     // then close the master side (the port vanishes)
};

class PtyInstrument {
public:
    PtyInstrument();
    ~PtyInstrument();
    PtyInstrument(const PtyInstrument&) = delete;
    PtyInstrument& operator=(const PtyInstrument&) = delete;

    const std::string& Path() const { return path_; }

    // The answer to every request from now on; an empty script keeps silent. Clears Late().
    void Answer(std::vector<ReplyStep> script);
    void AnswerWith(const Bytes& reply) { Answer({{0, reply, false}}); }

    // Writes bytes towards the program side at once, as if a reply came in unasked.
    void Inject(const Bytes& bytes);

    // Everything the program side has sent so far.
    Bytes Received();

    // Whether the program side holds the device in exclusive mode now.
    bool Exclusive() const;

    // Bytes written towards the program side that it has not read yet.
    int Unread() const;

    // Whether a step of the script ran later than it should have by more than 10 ms: the
    // machine did not give the test the timing it asked for.
    bool Late() const { return late_; }

    // Points TRIVELON_COM<port> at this pseudo-terminal, through a link that goes away when
    // the line hangs up: a freed pseudo-terminal's number is soon another test's.
    void MapPort(int port) const;

private:
    void Run();

    int master_ = -1;
    int slave_ = -1;  // kept open, as a simulator would, so the pty lives between exchanges
    std::string path_;
    std::string link_;
    std::mutex mutex_;
    std::vector<ReplyStep> script_;
    Bytes received_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> late_{false};
    std::thread thread_;
};

// A frame with its checksum appended, written independently of the program's own code.
Bytes WithChecksum(Bytes frame);
