/*
 * Plays a scripted instrument on the master side of a pseudo-terminal whose slave the program
 * opens as its port. The constructor opens both sides, sets the slave raw, links it under /tmp and
 * only then starts Run on a thread. Run cuts what it reads into requests by their length field and
 * plays the current script for each request. mutex_ guards script_ and received_ between the test
 * thread and Run. A hang-up step closes the master, removes the link and ends the thread.
 */
#include "tests/pty_instrument.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

PtyInstrument::PtyInstrument() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    path_ = ptsname(master_);
    // O_NOCTTY keeps the test process from taking the slave as its controlling terminal.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open pty slave");
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);  // no echo: bytes injected before an exchange must not bounce back as a request
    tcsetattr(slave_, TCSANOW, &t);
    static std::atomic<int> count{0};
    // The pid and a per-process counter keep link names apart between instruments and between
    // concurrent test processes; unlink clears a stale one.
    link_ = "/tmp/trivelon-test-pty-" + std::to_string(getpid()) + "-" + std::to_string(count++);
    unlink(link_.c_str());
    if (symlink(path_.c_str(), link_.c_str()) != 0) throw std::runtime_error("cannot link the pty");
    thread_ = std::thread([this] { Run(); });
}

PtyInstrument::~PtyInstrument() {
    // Run checks stop_ at least every 10 ms, but a script already playing runs its sleeps out
    // before join returns.
    stop_ = true;
    thread_.join();
    unlink(link_.c_str());
    if (master_ >= 0) close(master_);
    close(slave_);
}

void PtyInstrument::Answer(std::vector<ReplyStep> script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
    late_ = false;
}

void PtyInstrument::Inject(const Bytes& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("inject failed");
}

Bytes PtyInstrument::Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool PtyInstrument::Exclusive() const {
    int exclusive = 0;
    return ioctl(slave_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

int PtyInstrument::Unread() const {
    int unread = 0;
    // Counts bytes queued on the slave that the program side has not read; an ioctl failure reads
    // as 0.
    return ioctl(slave_, FIONREAD, &unread) == 0 ? unread : 0;
}

void PtyInstrument::MapPort(int port) const {
    // This sets this process's environment, which StartProcess copies into programs started
    // afterwards.
    setenv(("TRIVELON_COM" + std::to_string(port)).c_str(), link_.c_str(), 1);
}

void PtyInstrument::Run() {
    Bytes pending;  // bytes of a request not yet complete
    while (!stop_ && master_ >= 0) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0 || (p.revents & POLLIN) == 0) continue;
        unsigned char buffer[2048];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;  // EIO while no slave is open
        std::vector<ReplyStep> script;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.insert(received_.end(), buffer, buffer + n);
            // The copy lets Answer replace the script while a reply is playing.
            script = script_;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        // A request is its length field + 4 bytes long.
        while (pending.size() >= 4 && pending.size() >= static_cast<size_t>(pending[2] + 256 * pending[3] + 4)) {
            pending.erase(pending.begin(), pending.begin() + pending[2] + 256 * pending[3] + 4);
            // Delays add up from the request, so steps of 0 and 50 ms fall due at +0 and +50; a
            // late step does not shift the ones after it.
            auto due = std::chrono::steady_clock::now();
            for (const ReplyStep& step : script) {
                due += std::chrono::milliseconds(step.delayMs);
                std::this_thread::sleep_until(due);
                if (!step.bytes.empty() && write(master_, step.bytes.data(), step.bytes.size()) < 0) break;
                // Judged once the bytes are written: a thread held up between its wake-up and the
                // write would have kept a schedule it did not keep.
                if (std::chrono::steady_clock::now() - due > std::chrono::milliseconds(10)) late_ = true;
                if (step.hangUp) {
                    // A hang-up throws away what the reader has not taken yet: let it take the
                    // bytes first, as the simulator does.
                    const auto start = std::chrono::steady_clock::now();
                    bool seen = false;
                    for (;;) {
                        const int unread = Unread();
                        const auto waited = std::chrono::steady_clock::now() - start;
                        seen = seen || unread > 0;
                        // Ends once bytes were seen and all of them were read, or once nothing has
                        // been unread for 10 ms, as with an empty reply.
                        if (unread == 0 && (seen || waited >= std::chrono::milliseconds(10))) break;
                        if (waited >= std::chrono::milliseconds(500)) {
                            late_ = true;
                            break;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    unlink(link_.c_str());
                    close(master_);
                    // Exclusive and Unread keep working, because they use slave_, which stays
                    // open.
                    master_ = -1;
                    return;
                }
            }
        }
    }
}

Bytes WithChecksum(Bytes frame) {
    unsigned sum = 0;
    for (unsigned char b : frame) sum += b;
    // Bytes 01 02 FF sum to 258, and 258 % 256 appends 02.
    frame.push_back(static_cast<unsigned char>(sum % 256));
    return frame;
}
