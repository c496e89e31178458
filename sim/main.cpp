// trivelon-sim: one or more simulated instruments on a pseudo-terminal (or on a real
// serial device), for running and testing trivelon without hardware.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console/code_pages.h"
#include "sim/instrument.h"

namespace {

bool logTimes = false;  // --log-times

const char kUsage[] =
    "usage: trivelon-sim [options] [-- COMMAND [ARG...]]\n"
    "\n"
    "Simulates instruments on a pseudo-terminal and prints its path. With a COMMAND, runs it\n"
    "with TRIVELON_COM1 pointing at the pseudo-terminal, serves it until it ends, and exits\n"
    "with its exit status.\n"
    "\n"
    "Instruments:\n"
    "  --address N            an instrument at address N (0..255; repeatable; default 1)\n"
    "  --no-instrument        no instrument at all: the line stays silent\n"
    "  --name TEXT            the name (UTF-8, sent in code page 866; default ТРИВЕЛОН-1)\n"
    "  --name-hex HEX         the name as raw bytes, e.g. 41420D\n"
    "  --emf V, --px V, --temperature V\n"
    "                         the values sent (defaults 123.45, 7.3, 25)\n"
    "  --emf-bits H, --px-bits H, --temperature-bits H\n"
    "                         a value as its single-precision bit pattern, e.g. 7FC00000\n"
    "  --error [ADDR@]Z,R=CODE\n"
    "                         answer parameter (Z, R) (hexadecimal) with error CODE (decimal),\n"
    "                         at address ADDR only or at every address; repeatable\n"
    "Faults, on every reply or only on those for --fault-param:\n"
    "  --fault-param Z,R      apply the faults below only to parameter (Z, R) (hexadecimal)\n"
    "  --delay MS             wait MS milliseconds before replying\n"
    "  --gap MS               send the reply byte by byte, MS milliseconds apart\n"
    "  --corrupt WHAT         a wrong checksum, address, z or r\n"
    "  --length N             send N as the length field\n"
    "  --short N              leave N bytes off the end of the reply\n"
    "  --junk HEX             send these bytes before the reply\n"
    "  --hangup-after N       hang up the line after N bytes of a reply\n"
    "Line:\n"
    "  --baud N               time the line as N baud, 10 bits a byte: the request's and the reply's\n"
    "                         wire time (default 9600, 1.0417 ms a byte; 0: no pacing)\n"
    "  --link PATH            also make PATH a symbolic link to the pseudo-terminal, and give the\n"
    "                         COMMAND that path; a hang-up removes it, as an unplugged adapter's goes\n"
    "  --device PATH          serve this serial device instead of a pseudo-terminal\n"
    "  --log FILE             write every frame seen and sent, in hexadecimal (- for stderr)\n"
    "  --log-times            start each log line with the monotonic clock's time in seconds\n"
    "  --help                 this text\n";

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "trivelon-sim: %s\n(trivelon-sim --help lists the options)\n", message.c_str());
    std::exit(2);
}

long ParseNumber(const char* text, int base, long low, long high, const char* what) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, base);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        Fail(std::string("bad ") + what + ": '" + text + "'");
    return value;
}

int ParseHexBytes(const char* text, unsigned char* out, int capacity, const char* what) {
    const size_t length = std::strlen(text);
    if (length % 2 != 0 || static_cast<int>(length / 2) > capacity) Fail(std::string("bad ") + what + ": '" + text + "'");
    for (size_t i = 0; i < length; i += 2) {
        const std::string pair(text + i, 2);
        out[i / 2] = static_cast<unsigned char>(ParseNumber(pair.c_str(), 16, 0, 255, what));
    }
    return static_cast<int>(length / 2);
}

// "Z,R" in hexadecimal.
void ParseParameter(const std::string& text, int& z, int& r, const char* what) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) Fail(std::string("bad ") + what + ": '" + text + "' (want Z,R)");
    z = static_cast<int>(ParseNumber(text.substr(0, comma).c_str(), 16, 0, 255, what));
    r = static_cast<int>(ParseNumber(text.substr(comma + 1).c_str(), 16, 0, 255, what));
}

ErrorRule ParseErrorRule(const std::string& text) {
    ErrorRule rule{-1, 0, 0, 0};
    std::string rest = text;
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
        rule.address = static_cast<int>(ParseNumber(rest.substr(0, at).c_str(), 10, 0, 255, "--error address"));
        rest = rest.substr(at + 1);
    }
    const size_t equals = rest.find('=');
    if (equals == std::string::npos) Fail("bad --error: '" + text + "' (want [ADDR@]Z,R=CODE)");
    ParseParameter(rest.substr(0, equals), rule.z, rule.r, "--error parameter");
    rule.code = static_cast<int>(ParseNumber(rest.substr(equals + 1).c_str(), 10, 0, 255, "--error code"));
    return rule;
}

std::uint32_t ParseValue(const char* text, const char* what) {
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0') Fail(std::string("bad ") + what + ": '" + text + "'");
    return SingleBits(value);
}

// UTF-8 to code page 866; characters the code page lacks become '?'.
int ToCp866(const char* utf8, unsigned char* out, int capacity) {
    int n = 0;
    for (size_t i = 0; utf8[i] != '\0' && n < capacity;) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        unsigned cp = lead;
        size_t length = 1;
        if (lead >= 0xF0) { cp = 0xFFFF; length = 4; }
        else if (lead >= 0xE0) { cp = (lead & 0x0Fu) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3Fu); length = 3; }
        else if (lead >= 0xC0) { cp = (lead & 0x1Fu) << 6 | (utf8[i + 1] & 0x3Fu); length = 2; }
        for (size_t k = 1; k < length; ++k)
            if (utf8[i + k] == '\0') Fail("bad UTF-8 in --name");
        i += length;
        unsigned char byte = '?';
        for (int b = 0; b < 256; ++b)
            if (Cp866ToUnicode(static_cast<unsigned char>(b)) == cp) byte = static_cast<unsigned char>(b);
        out[n++] = byte;
    }
    return n;
}

struct Options {
    InstrumentModel model;
    int baud = 9600;
    const char* link = nullptr;
    const char* device = nullptr;
    const char* log = nullptr;
    char** command = nullptr;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    InitModel(o.model);
    bool addressGiven = false;
    enum {
        ADDRESS = 256, NO_INSTRUMENT, NAME, NAME_HEX, EMF, PX, TEMPERATURE, EMF_BITS, PX_BITS, TEMPERATURE_BITS,
        ERROR, FAULT_PARAM, DELAY, GAP, CORRUPT, LENGTH, SHORT, JUNK, HANGUP, BAUD, LINK, DEVICE, LOG, LOG_TIMES,
        HELP
    };
    static const option kOptions[] = {
        {"address", required_argument, nullptr, ADDRESS}, {"no-instrument", no_argument, nullptr, NO_INSTRUMENT},
        {"name", required_argument, nullptr, NAME}, {"name-hex", required_argument, nullptr, NAME_HEX},
        {"emf", required_argument, nullptr, EMF}, {"px", required_argument, nullptr, PX},
        {"temperature", required_argument, nullptr, TEMPERATURE}, {"emf-bits", required_argument, nullptr, EMF_BITS},
        {"px-bits", required_argument, nullptr, PX_BITS},
        {"temperature-bits", required_argument, nullptr, TEMPERATURE_BITS},
        {"error", required_argument, nullptr, ERROR}, {"fault-param", required_argument, nullptr, FAULT_PARAM},
        {"delay", required_argument, nullptr, DELAY}, {"gap", required_argument, nullptr, GAP},
        {"corrupt", required_argument, nullptr, CORRUPT}, {"length", required_argument, nullptr, LENGTH},
        {"short", required_argument, nullptr, SHORT}, {"junk", required_argument, nullptr, JUNK},
        {"hangup-after", required_argument, nullptr, HANGUP}, {"baud", required_argument, nullptr, BAUD},
        {"link", required_argument, nullptr, LINK}, {"device", required_argument, nullptr, DEVICE},
        {"log", required_argument, nullptr, LOG}, {"log-times", no_argument, nullptr, LOG_TIMES},
        {"help", no_argument, nullptr, HELP},
        {nullptr, 0, nullptr, 0},
    };
    InstrumentModel& m = o.model;
    opterr = 0;
    for (;;) {
        const int option = getopt_long(argc, argv, "+", kOptions, nullptr);
        if (option == -1) break;
        const char* a = optarg;
        switch (option) {
            case ADDRESS:
                if (!addressGiven) std::memset(m.answers, 0, sizeof m.answers);
                addressGiven = true;
                m.answers[ParseNumber(a, 10, 0, 255, "--address")] = true;
                break;
            case NO_INSTRUMENT: std::memset(m.answers, 0, sizeof m.answers); addressGiven = true; break;
            case NAME: m.nameLength = ToCp866(a, m.name, SIM_MAX_NAME); break;
            case NAME_HEX: m.nameLength = ParseHexBytes(a, m.name, SIM_MAX_NAME, "--name-hex"); break;
            case EMF: m.emfBits = ParseValue(a, "--emf"); break;
            case PX: m.pxBits = ParseValue(a, "--px"); break;
            case TEMPERATURE: m.temperatureBits = ParseValue(a, "--temperature"); break;
            case EMF_BITS: m.emfBits = static_cast<std::uint32_t>(ParseNumber(a, 16, 0, 0xFFFFFFFFL, "--emf-bits")); break;
            case PX_BITS: m.pxBits = static_cast<std::uint32_t>(ParseNumber(a, 16, 0, 0xFFFFFFFFL, "--px-bits")); break;
            case TEMPERATURE_BITS:
                m.temperatureBits = static_cast<std::uint32_t>(ParseNumber(a, 16, 0, 0xFFFFFFFFL, "--temperature-bits"));
                break;
            case ERROR:
                if (m.errorCount == SIM_MAX_ERROR_RULES) Fail("too many --error rules");
                m.errors[m.errorCount++] = ParseErrorRule(a);
                break;
            case FAULT_PARAM: ParseParameter(a, m.faultZ, m.faultR, "--fault-param"); break;
            case DELAY: m.delayMs = static_cast<int>(ParseNumber(a, 10, 0, 600000, "--delay")); break;
            case GAP: m.gapMs = static_cast<int>(ParseNumber(a, 10, 0, 60000, "--gap")); break;
            case CORRUPT: {
                const std::string what = a;
                if (what == "checksum") m.corrupt = Corruption::Checksum;
                else if (what == "address") m.corrupt = Corruption::Address;
                else if (what == "z") m.corrupt = Corruption::Z;
                else if (what == "r") m.corrupt = Corruption::R;
                else Fail("bad --corrupt: '" + what + "' (want checksum, address, z or r)");
                break;
            }
            case LENGTH: m.lengthField = static_cast<int>(ParseNumber(a, 10, 0, 65535, "--length")); break;
            case SHORT: m.shortBy = static_cast<int>(ParseNumber(a, 10, 0, SIM_MAX_FRAME, "--short")); break;
            case JUNK: m.junkLength = ParseHexBytes(a, m.junk, SIM_MAX_JUNK, "--junk"); break;
            case HANGUP: m.hangUpAfter = static_cast<int>(ParseNumber(a, 10, 0, SIM_MAX_FRAME, "--hangup-after")); break;
            case BAUD: o.baud = static_cast<int>(ParseNumber(a, 10, 0, 4000000, "--baud")); break;
            case LINK: o.link = a; break;
            case DEVICE: o.device = a; break;
            case LOG: o.log = a; break;
            case LOG_TIMES: logTimes = true; break;
            case HELP: std::fputs(kUsage, stdout); std::exit(0);
            default: Fail(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc) {
        if (std::strcmp(argv[optind - 1], "--") != 0) Fail(std::string("unexpected argument '") + argv[optind] + "'");
        o.command = argv + optind;
    }
    return o;
}

// ---- the line ------------------------------------------------------------------------

FILE* logFile = nullptr;
int wakeWrite = -1;  // written by signal handlers to end a poll
volatile sig_atomic_t stopRequested = 0;

void LogFrame(const char* what, const unsigned char* bytes, int count) {
    if (logFile == nullptr) return;
    if (logTimes) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(logFile, "%lld.%09ld ", static_cast<long long>(now.tv_sec), now.tv_nsec);
    }
    std::fprintf(logFile, "%s", what);
    for (int i = 0; i < count; ++i) std::fprintf(logFile, " %02X", bytes[i]);
    std::fprintf(logFile, "\n");
    std::fflush(logFile);
}

void OnSignal(int signalNumber) {
    if (signalNumber != SIGCHLD) stopRequested = 1;
    const int saved = errno;
    const char byte = 0;
    if (write(wakeWrite, &byte, 1) < 0) {
    }
    errno = saved;
}

void SleepUntil(const timespec& when) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

timespec Plus(timespec t, long long microseconds) {
    t.tv_sec += static_cast<time_t>(microseconds / 1000000);
    t.tv_nsec += static_cast<long>(microseconds % 1000000) * 1000;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
}

class Line {
public:
    int fd = -1;
    int keeper = -1;  // the pseudo-terminal's other side, kept open so it lives between exchanges
    std::string path;
    std::string link;  // a symbolic link to path, removed with the line

    // Sends the reply with the timing of a real line: at `baud`, the request's own bytes
    // take their wire time to arrive (the pseudo-terminal delivers them at once), and each
    // reply byte is handed over when its wire time has passed. Faults add a delay before
    // the reply, gaps between its bytes, or a hang-up. False once hung up.
    bool Send(const unsigned char* bytes, int count, int requestLength, const InstrumentModel& m, bool faulty,
              int baud) {
        const long long byteMicros = baud > 0 ? 10000000LL / baud : 0;
        const long long gapMicros = faulty ? m.gapMs * 1000LL : 0;
        const bool oneByOne = byteMicros > 0 || gapMicros > 0;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        next = Plus(next, (faulty ? m.delayMs * 1000LL : 0) + (requestLength + 1) * byteMicros);
        SleepUntil(next);
        for (int sent = 0; sent < count;) {
            if (faulty && m.hangUpAfter >= 0 && sent >= m.hangUpAfter) {
                HangUp();
                return false;
            }
            int chunk = oneByOne ? 1 : count - sent;
            if (faulty && m.hangUpAfter >= 0 && sent + chunk > m.hangUpAfter) chunk = m.hangUpAfter - sent;
            const ssize_t n = write(fd, bytes + sent, static_cast<size_t>(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 10);
                continue;
            }
            sent += static_cast<int>(n);
            if (oneByOne && sent < count) {
                next = Plus(next, byteMicros > gapMicros ? byteMicros : gapMicros);
                SleepUntil(next);
            }
        }
        if (faulty && m.hangUpAfter >= 0 && count >= m.hangUpAfter) {
            HangUp();
            return false;
        }
        return true;
    }

    void HangUp() {
        if (logFile != nullptr) std::fprintf(logFile, "hangup\n"), std::fflush(logFile);
        // The link goes first: a freed pseudo-terminal's number is soon another's.
        if (!link.empty()) unlink(link.c_str());
        link.clear();
        if (fd >= 0) close(fd);
        if (keeper >= 0) close(keeper);
        fd = keeper = -1;
    }
};

Line OpenPseudoTerminal(const char* link) {
    Line line;
    line.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.fd < 0 || grantpt(line.fd) != 0 || unlockpt(line.fd) != 0) Fail("cannot open a pseudo-terminal");
    line.path = ptsname(line.fd);
    line.keeper = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.keeper < 0) Fail("cannot open " + line.path);
    MakeRaw(line.keeper);  // no echo of the requests back to the sender
    fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK);
    if (link != nullptr) {
        unlink(link);
        if (symlink(line.path.c_str(), link) != 0) Fail(std::string("cannot make the link ") + link + ": " + std::strerror(errno));
        line.link = link;
    }
    return line;
}

Line OpenDevice(const char* path) {
    Line line;
    line.fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0) Fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
    if (!isatty(line.fd)) Fail(std::string(path) + " is not a serial device");
    MakeRaw(line.fd);
    line.path = path;
    return line;
}

void Drain(int fd) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

// Reads requests and answers them until asked to stop, the child ends or the line hangs up.
void Serve(Line& line, const Options& o, int wakeRead, pid_t child, int& childStatus) {
    unsigned char pending[4 * SIM_MAX_FRAME];
    int pendingCount = 0;
    Request request;
    unsigned char reply[SIM_MAX_JUNK + SIM_MAX_FRAME];
    for (;;) {
        if (child > 0 && waitpid(child, &childStatus, WNOHANG) == child) return;
        if (stopRequested && child <= 0) return;
        if (line.fd < 0) {  // hung up: only the command is left to wait for
            if (child <= 0) return;
            pollfd w{wakeRead, POLLIN, 0};
            poll(&w, 1, -1);
            Drain(wakeRead);
            continue;
        }
        pollfd p[2] = {{line.fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        // A request that stops arriving half-way is dropped after 100 ms, as an instrument would.
        const int ready = poll(p, 2, pendingCount > 0 ? 100 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            Fail(std::string("poll: ") + std::strerror(errno));
        }
        if (p[1].revents != 0) {
            Drain(wakeRead);
            continue;
        }
        if (ready == 0) {
            LogFrame("dropped", pending, pendingCount);
            pendingCount = 0;
            continue;
        }
        if ((p[0].revents & POLLIN) == 0) {
            pollfd idle{wakeRead, POLLIN, 0};
            poll(&idle, 1, 10);  // a hang-up reported while nobody has the line open: do not spin
            continue;
        }
        const ssize_t n = read(line.fd, pending + pendingCount, sizeof pending - static_cast<size_t>(pendingCount));
        if (n <= 0) continue;
        pendingCount += static_cast<int>(n);
        for (;;) {
            int used = 0;
            const ParseResult result = ParseRequest(pending, pendingCount, request, used);
            if (result == ParseResult::NeedMore) break;
            if (result == ParseResult::Garbage) {
                LogFrame("garbage", pending, used);
            } else {
                LogFrame("request", pending, used);
                const int count = ReplyTo(o.model, request, reply);
                if (count > 0) {
                    LogFrame("reply", reply, count);
                    if (!line.Send(reply, count, used, o.model, FaultApplies(o.model, request), o.baud)) {
                        pendingCount = 0;
                        break;
                    }
                }
            }
            std::memmove(pending, pending + used, static_cast<size_t>(pendingCount - used));
            pendingCount -= used;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv);
    if (o.log != nullptr) {
        logFile = std::strcmp(o.log, "-") == 0 ? stderr : std::fopen(o.log, "w");
        if (logFile == nullptr) Fail(std::string("cannot write ") + o.log);
    }

    int wake[2];
    if (pipe(wake) != 0) Fail("pipe");
    fcntl(wake[0], F_SETFL, O_NONBLOCK);
    fcntl(wake[1], F_SETFL, O_NONBLOCK);
    fcntl(wake[0], F_SETFD, FD_CLOEXEC);
    fcntl(wake[1], F_SETFD, FD_CLOEXEC);
    wakeWrite = wake[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Line line = o.device != nullptr ? OpenDevice(o.device) : OpenPseudoTerminal(o.link);

    pid_t child = -1;
    if (o.command != nullptr) {
        child = fork();
        if (child < 0) Fail("fork");
        if (child == 0) {
            setenv("TRIVELON_COM1", line.link.empty() ? line.path.c_str() : line.link.c_str(), 1);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) signal(s, SIG_DFL);
            execvp(o.command[0], o.command);
            std::fprintf(stderr, "trivelon-sim: cannot run %s: %s\n", o.command[0], std::strerror(errno));
            _exit(127);
        }
    } else {
        std::printf("%s\n", line.path.c_str());
        std::fflush(stdout);
    }

    int childStatus = 0;
    Serve(line, o, wake[0], child, childStatus);
    if (child > 0 && waitpid(child, &childStatus, 0) < 0 && errno != ECHILD) {
    }
    line.HangUp();
    if (child > 0) {
        if (WIFEXITED(childStatus)) return WEXITSTATUS(childStatus);
        return 128 + (WIFSIGNALED(childStatus) ? WTERMSIG(childStatus) : 0);
    }
    return 0;
}
