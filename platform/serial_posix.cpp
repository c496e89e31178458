// The serial port over POSIX termios. The descriptor is non-blocking; every wait is a
// poll() against a steady-clock deadline, so no read or write can outlast its bound.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "timing/deadline.h"
#include "platform/fd_io_posix.h"
#include "platform/port_list.h"
#include "platform/rules_posix.h"
#include "platform/serial_port.h"
#include "platform/signal_guard_posix.h"
#include "timing/timed_read.h"

namespace {

int Fd(const SerialPort& port) { return static_cast<int>(port.handle); }

}  // namespace

void SerialDeviceName(int portNumber, char* name, int size) {
    char variable[32];
    std::snprintf(variable, sizeof variable, "TRIVELON_COM%d", portNumber);
    const char* mapped = std::getenv(variable);
    if (mapped != nullptr && mapped[0] != '\0')
        std::snprintf(name, static_cast<size_t>(size), "%s", mapped);
    else
        DefaultSerialDevice("", portNumber, name, size);
}

bool SerialOpen(SerialPort& port, const char* deviceName) {
    port.handle = -1;
    port.windowMs = SERIAL_READ_TOTAL_MS;
    port.failed = false;
    const int fd = open(deviceName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    // A signal that ends the program mid-exchange (Ctrl+C during the search) must not leave
    // the device in exclusive mode: that outlives the process while anyone else has it open.
    GuardExclusiveDevice(fd);
    ioctl(fd, TIOCEXCL);  // keeps other ordinary users out while the exchange runs
    port.handle = fd;
    return true;
}

void SerialSetup(SerialPort& port, int /*queueSize: the driver's queues are fixed on POSIX*/, int windowMs) {
    const int fd = Fd(port);
    port.windowMs = windowMs;
    termios current{};
    if (tcgetattr(fd, &current) == 0) {
        const termios wanted = LineSettings(current);
        tcsetattr(fd, TCSANOW, &wanted);
    }
    // Pseudo-terminals refuse modem-line calls (ENOTTY, EINVAL); that is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
}

int SerialDiscardInput(SerialPort& port, unsigned char* first, int firstSize, bool flush) {
    // Read before the flush, so the first bytes can be kept and the count is of bytes taken.
    const int fd = Fd(port);
    int dropped = 0;
    unsigned char bytes[256];
    for (;;) {
        const ssize_t n = read(fd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) port.failed = true;  // gone (EIO, ENXIO)
        if (n <= 0) break;
        for (int i = 0; i < n && dropped + i < firstSize; ++i) first[dropped + i] = bytes[i];
        dropped += static_cast<int>(n);
        if (n < static_cast<ssize_t>(sizeof bytes)) break;  // what was there is taken; more is the next look's
    }
    if (flush) tcflush(fd, TCIFLUSH);
    return dropped;
}

void SerialSetWindow(SerialPort& port, int windowMs) { port.windowMs = windowMs; }

bool SerialWaitInput(SerialPort& port, int ms) {
    const int events = WaitFor(Fd(port), POLLIN, Deadline(ms));
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) port.failed = true;
    return (events & POLLIN) != 0;
}

void SerialWrite(SerialPort& port, const unsigned char* bytes, int count) {
    const int fd = Fd(port);
    const Deadline deadline(SERIAL_WRITE_PER_BYTE_MS * count + SERIAL_WRITE_CONSTANT_MS);
    if (WriteWithin(fd, bytes, count, false, deadline) < count) return;
    // Wait until the bytes have left the driver, so the reply's time-out starts after the
    // request is on the line; tcdrain() could wait without bound, so poll the queue instead.
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && !deadline.Expired()) {
        const int wireMs = (queued * 10000 + SERIAL_BAUD_RATE - 1) / SERIAL_BAUD_RATE;
        const int left = deadline.RemainingMs();
        SleepMs(wireMs < 1 ? 1 : (wireMs < left ? wireMs : left));
    }
}

int SerialRead(SerialPort& port, unsigned char* bytes, int count) {
    bool ended = false;
    const int got = ReadWithin(Fd(port), bytes, count, ReadRule{Deadline(port.windowMs), SERIAL_READ_INTERVAL_MS}, ended);
    if (ended) port.failed = true;
    return got;
}

void SerialClose(SerialPort& port) {
    const int fd = Fd(port);
    if (fd < 0) return;
    // Exclusive mode stays on the device, not the descriptor: clear it, or the next
    // open by an ordinary user fails while anyone else keeps the port open.
    ioctl(fd, TIOCNXCL);
    GuardExclusiveDevice(-1);
    close(fd);
    port.handle = -1;
}
