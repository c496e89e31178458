#include "tests/pty_instrument.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

PtyInstrument::PtyInstrument() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open pty slave");
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);  // no echo: bytes injected before an exchange must not bounce back as a request
    tcsetattr(slave_, TCSANOW, &t);
    static std::atomic<int> count{0};
    link_ = "/tmp/trivelon-test-pty-" + std::to_string(getpid()) + "-" + std::to_string(count++);
    unlink(link_.c_str());
    if (symlink(path_.c_str(), link_.c_str()) != 0) throw std::runtime_error("cannot link the pty");
    thread_ = std::thread([this] { Run(); });
}

PtyInstrument::~PtyInstrument() {
    stop_ = true;
    thread_.join();
    unlink(link_.c_str());
    if (master_ >= 0) close(master_);
    close(slave_);
}

void PtyInstrument::Answer(std::vector<ReplyStep> script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
}

void PtyInstrument::Inject(const Bytes& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("inject failed");
}

Bytes PtyInstrument::Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void PtyInstrument::MapPort(int port) const {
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
            script = script_;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        // A request is its length field + 4 bytes long.
        while (pending.size() >= 4 && pending.size() >= static_cast<size_t>(pending[2] + 256 * pending[3] + 4)) {
            pending.erase(pending.begin(), pending.begin() + pending[2] + 256 * pending[3] + 4);
            for (const ReplyStep& step : script) {
                std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
                if (!step.bytes.empty() && write(master_, step.bytes.data(), step.bytes.size()) < 0) break;
                if (step.hangUp) {
                    unlink(link_.c_str());
                    close(master_);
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
    frame.push_back(static_cast<unsigned char>(sum % 256));
    return frame;
}
