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

#include "platform/deadline.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"
#include "platform/signal_guard_posix.h"

namespace {

int Fd(const SerialPort& port) { return static_cast<int>(port.handle); }

// Waits for the events on fd until the deadline; returns poll's revents, or 0 once expired.
// A deadline that passed before the wait began (the process was held up) still gets one
// look, so bytes already waiting are taken, as a driver that times them itself would.
short WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        const int ms = deadline.RemainingMs();
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, ms);
        if (n > 0) return p.revents;
        if (n == 0 && deadline.Expired()) return 0;
        if (n < 0 && errno != EINTR) return POLLERR;
        // A signal, or woken before the deadline: the loop recomputes what is left.
    }
}

void SleepMs(int ms) {
    const Deadline until(ms);
    while (!until.Expired()) poll(nullptr, 0, until.RemainingMs());
}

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

void SerialSetup(SerialPort& port, int /*queueSize: the driver's queues are fixed on POSIX*/) {
    const int fd = Fd(port);
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        t.c_iflag = IGNBRK;                 // raw bytes, no translation, no software flow control
        t.c_oflag = 0;                      // no output processing
        t.c_lflag = 0;                      // no echo, no line editing, no signals
        t.c_cflag = CS8 | CREAD | CLOCAL;   // 8N1, receiver on, modem lines ignored, no hardware flow control
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(fd, TCSANOW, &t);
    }
    // Pseudo-terminals refuse modem-line calls (ENOTTY, EINVAL); that is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
}

void SerialDiscardInput(SerialPort& port) {
    tcflush(Fd(port), TCIFLUSH);
}

void SerialWrite(SerialPort& port, const unsigned char* bytes, int count) {
    const int fd = Fd(port);
    const Deadline deadline(SERIAL_WRITE_PER_BYTE_MS * count + SERIAL_WRITE_CONSTANT_MS);
    int sent = 0;
    while (sent < count) {
        const ssize_t n = write(fd, bytes + sent, static_cast<size_t>(count - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            const short revents = WaitFor(fd, POLLOUT, deadline);
            if ((revents & POLLOUT) == 0) return;  // expired, hung up or failed
        } else {
            return;
        }
    }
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
    const int fd = Fd(port);
    const Deadline total(SERIAL_READ_TOTAL_MS);
    int got = 0;
    Deadline interval = total;  // the gap limit applies from the first byte on
    while (got < count) {
        const Deadline limit = got > 0 ? Deadline::Earlier(total, interval) : total;
        const short revents = WaitFor(fd, POLLIN, limit);
        if (revents == 0) break;  // time-out
        if ((revents & POLLIN) == 0) break;  // hang-up or error with nothing left to read
        const ssize_t n = read(fd, bytes + got, static_cast<size_t>(count - got));
        if (n > 0) {
            got += static_cast<int>(n);
            interval = Deadline(SERIAL_READ_INTERVAL_MS);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        } else {
            break;  // end of file, EIO after a hang-up, or another failure
        }
    }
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
