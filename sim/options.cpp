/*
 * Turns the command line into Options, starting from the defaults InitModel puts in the model and
 * changing them option by option in the order given. Each option's text goes through one of the
 * checking parsers below, which either return a value within its range or end the run through
 * Fail. getopt_long drives the loop. The checks for options that exclude one another run only
 * after the last option, and --help and --version exit with status 0 before those checks.
 */
#include "sim/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/code_pages.h"
#include "console/utf8.h"
#include "trivelon_version.h"

// Exit status 2 with the pointer to --help is for input the user can correct, which covers both
// options and opening the line. Die, with status 1 and no pointer, is for failures while serving.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "trivelon-sim: %s\n(trivelon-sim --help lists the options)\n", message.c_str());
    std::exit(2);
}

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "trivelon-sim: %s\n", message.c_str());
    std::exit(1);
}

namespace {

// The ranges printed here are the ones the ParseNumber calls in ParseOptions enforce; for example,
// 1..1032 for --net-piece is 1..SIM_MAX_FRAME. A changed limit must be changed in both places.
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
    "  --wander               values drift slowly, a few per cent around their settings,\n"
    "                         differently at each address (a log worth plotting)\n"
    "  --error [ADDR@]Z,R=CODE\n"
    "                         answer parameter (Z, R) (hexadecimal) with error CODE (decimal),\n"
    "                         at address ADDR only or at every address; repeatable\n"
    "Playing back a report:\n"
    "  --replay FILE          answer as the program's output in FILE shows (code page 866, UTF-8 or\n"
    "                         UTF-16 with its mark; CRLF or LF): each request on a \"> \" line gets\n"
    "                         the reply on the \"< \" line after it; a reading shown failed gets its\n"
    "                         error again (none for 256 and 258, a bad frame for 257); asked again,\n"
    "                         the next answer, and after the last that one again; any other request\n"
    "                         gets none, and the log says so. Goes with no option of the instruments\n"
    "                         above; the faults, network and line below apply\n"
    "Faults, on every reply (a replayed one too) or only on those for --fault-param:\n"
    "  --fault-param [ADDR@]Z,R\n"
    "                         apply the faults below only to parameter (Z, R) (hexadecimal), at\n"
    "                         address ADDR only or at every address\n"
    "  --delay MS             wait MS milliseconds before replying\n"
    "  --gap MS               send the reply byte by byte, MS milliseconds apart\n"
    "  --corrupt WHAT         a wrong checksum, address, z or r\n"
    "  --length N             send N as the length field\n"
    "  --fill-to-length       send as many bytes as the length field says (55h added, at most\n"
    "                         1032 bytes in all), as a long reply's tail keeps the line busy\n"
    "  --short N              leave N bytes off the end of the reply\n"
    "  --junk HEX             send these bytes before the reply\n"
    "  --hangup-after N       hang up the line after N bytes of a reply\n"
    "Timing of the instruments (with --replay too):\n"
    "  --turnaround [ADDR@]MS how long an instrument takes to start its reply once the request has\n"
    "                         reached it (0..60000; default 0), at address ADDR or at every one;\n"
    "                         repeatable. Replies are scheduled, and the simulator goes on\n"
    "                         reading meanwhile: a request that comes while another instrument's\n"
    "                         reply is due or on the line is answered too, after its own\n"
    "                         turnaround, its bytes following the other reply's on the line\n"
    "Network, with --tcp only (any of these puts the network between the server and its client):\n"
    "  --net-delay MS         every piece of a reply arrives MS ms (0..10000) after it would have\n"
    "                         gone without the network (after the faults and the line's pace)\n"
    "  --net-jitter MS        and up to MS ms (0..10000) more, uniformly at random, drawn for each\n"
    "                         piece; a piece never overtakes the one before it\n"
    "  --net-piece N          cut each reply in pieces of N bytes (1..1032; the last may be\n"
    "                         shorter); default: the whole reply in one piece, sent when its last\n"
    "                         byte is ready\n"
    "  --net-seed S           draw the jitter from seed S (0..4294967295) for a repeatable run\n"
    "                         (default: from the clock; the log names it)\n"
    "Line:\n"
    "  --baud N               time the line as N baud, 10 bits a byte: the request's and the reply's\n"
    "                         wire time (default 9600, 1.0417 ms a byte; 0: no pacing)\n"
    "  --link PATH            also make PATH a symbolic link to the pseudo-terminal, and give the\n"
    "                         COMMAND that path; a hang-up removes it, as an unplugged adapter's goes;\n"
    "                         a symbolic link already at PATH is replaced, anything else is refused\n"
    "  --device PATH          serve this serial device instead of a pseudo-terminal\n"
    "  --tcp [HOST:]PORT      serve TCP instead, as a serial device server does (HOST defaults to\n"
    "                         127.0.0.1, [::1] for IPv6; PORT 0 takes a free one), one connection at a\n"
    "                         time; prints the URL (tcp://HOST:PORT), or gives it to the COMMAND as\n"
    "                         TRIVELON_COM1; a hang-up closes the connection and stops listening\n"
    "  --log FILE             write every frame seen and sent, in hexadecimal (- for stderr)\n"
    "  --log-times            start each log line with the monotonic clock's time in seconds\n"
    "  --help                 this text\n"
    "  --version              the version\n";

long ParseNumber(const char* text, int base, long low, long high, const char* what) {
    char* end = nullptr;
    // errno is cleared first so that only strtol's own ERANGE is seen.
    errno = 0;
    const long value = std::strtol(text, &end, base);
    // end == text catches text with no digits, and *end catches anything after them. strtol still
    // allows leading spaces, a sign and, in base 16, a 0x prefix, so "0x1F" in base 16 gives 31.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        Fail(std::string("bad ") + what + ": '" + text + "'");
    return value;
}

int ParseHexBytes(const char* text, unsigned char* out, int capacity, const char* what) {
    const size_t length = std::strlen(text);
    // Odd length, or more bytes than capacity, is refused before anything is written. An empty
    // text gives 0 bytes, and "41420D" gives 0x41, 0x42, 0x0D and returns 3.
    if (length % 2 != 0 || static_cast<int>(length / 2) > capacity) Fail(std::string("bad ") + what + ": '" + text + "'");
    for (size_t i = 0; i < length; i += 2) {
        // Each pair is parsed as its own string, so a pair like "4G" fails instead of strtol
        // reading on into the next pair.
        const std::string pair(text + i, 2);
        out[i / 2] = static_cast<unsigned char>(ParseNumber(pair.c_str(), 16, 0, 255, what));
    }
    return static_cast<int>(length / 2);
}

// "Z,R" in hexadecimal.
void ParseParameter(const std::string& text, int& z, int& r, const char* what) {
    // The text splits at the first comma and both halves are hexadecimal bytes. "A0,1F" gives z
    // 160 and r 31, while "1,2,3" fails because "2,3" has text after its number.
    const size_t comma = text.find(',');
    if (comma == std::string::npos) Fail(std::string("bad ") + what + ": '" + text + "' (want Z,R)");
    z = static_cast<int>(ParseNumber(text.substr(0, comma).c_str(), 16, 0, 255, what));
    r = static_cast<int>(ParseNumber(text.substr(comma + 1).c_str(), 16, 0, 255, what));
}

// Takes "ADDR@" off the front of text: the address, or -1 (every address) when there is none.
int TakeAddress(std::string& text, const char* what) {
    const size_t at = text.find('@');
    if (at == std::string::npos) return -1;
    // The address is decimal even where the rest is hexadecimal: "3@A0,1" gives 3 and leaves
    // "A0,1" in text.
    const int address = static_cast<int>(ParseNumber(text.substr(0, at).c_str(), 10, 0, 255, what));
    text = text.substr(at + 1);
    return address;
}

ErrorRule ParseErrorRule(const std::string& text) {
    // Without an '@' the address stays -1, which means every address.
    ErrorRule rule{-1, 0, 0, 0};
    std::string rest = text;
    rule.address = TakeAddress(rest, "--error address");
    const size_t equals = rest.find('=');
    if (equals == std::string::npos) Fail("bad --error: '" + text + "' (want [ADDR@]Z,R=CODE)");
    ParseParameter(rest.substr(0, equals), rule.z, rule.r, "--error parameter");
    // The code is decimal though the parameter is hexadecimal: "2@1,4=17" gives address 2, z 1, r
    // 4 and code 17.
    rule.code = static_cast<int>(ParseNumber(rest.substr(equals + 1).c_str(), 10, 0, 255, "--error code"));
    return rule;
}

std::uint32_t ParseValue(const char* text, const char* what) {
    char* end = nullptr;
    // Anything strtof reads in full is taken, "nan" and "inf" among them, and is stored as its
    // single-precision bit pattern as the model keeps it.
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0') Fail(std::string("bad ") + what + ": '" + text + "'");
    return SingleBits(value);
}

// UTF-8 to code page 866; characters the code page lacks become '?'.
int ToCp866(const char* utf8, unsigned char* out, int capacity) {
    const size_t size = std::strlen(utf8);
    int n = 0;
    // The loop stops at capacity and drops the rest of a longer name without an error. It relies
    // on DecodeUtf8 moving i past each character it reads.
    for (size_t i = 0; i < size && n < capacity;) {
        const unsigned cp = DecodeUtf8(utf8, size, i);
        if (cp == UTF8_INVALID) Fail("bad UTF-8 in --name");
        const int byte = Cp866FromUnicode(cp);
        out[n++] = static_cast<unsigned char>(byte < 0 ? '?' : byte);
    }
    return n;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options o;
    // The defaults go in first, so each option below changes only what it names.
    InitModel(o.model);
    bool addressGiven = false;
    // Values from 256 up cannot be mistaken for a short option's character or the '?' getopt_long
    // returns for a bad option. Order matters: the instrument-option check takes every value from
    // ADDRESS to ERROR. A new option that sets up instruments belongs inside that range, and any
    // other option outside it.
    enum {  // the options of the model's instruments first, ADDRESS to ERROR
        ADDRESS = 256, NO_INSTRUMENT, NAME, NAME_HEX, EMF, PX, TEMPERATURE, EMF_BITS, PX_BITS, TEMPERATURE_BITS, WANDER,
        ERROR, FAULT_PARAM, DELAY, GAP, CORRUPT, LENGTH, FILL_TO_LENGTH, SHORT, JUNK, HANGUP, BAUD, LINK, DEVICE, TCP, LOG,
        LOG_TIMES, NET_DELAY, NET_JITTER, NET_PIECE, NET_SEED, REPLAY, TURNAROUND, HELP, VERSION
    };
    static const option kOptions[] = {
        {"address", required_argument, nullptr, ADDRESS}, {"no-instrument", no_argument, nullptr, NO_INSTRUMENT},
        {"name", required_argument, nullptr, NAME}, {"name-hex", required_argument, nullptr, NAME_HEX},
        {"emf", required_argument, nullptr, EMF}, {"px", required_argument, nullptr, PX},
        {"temperature", required_argument, nullptr, TEMPERATURE}, {"emf-bits", required_argument, nullptr, EMF_BITS},
        {"wander", no_argument, nullptr, WANDER},
        {"px-bits", required_argument, nullptr, PX_BITS},
        {"temperature-bits", required_argument, nullptr, TEMPERATURE_BITS},
        {"error", required_argument, nullptr, ERROR}, {"fault-param", required_argument, nullptr, FAULT_PARAM},
        {"delay", required_argument, nullptr, DELAY}, {"gap", required_argument, nullptr, GAP},
        {"corrupt", required_argument, nullptr, CORRUPT}, {"length", required_argument, nullptr, LENGTH},
        {"fill-to-length", no_argument, nullptr, FILL_TO_LENGTH},
        {"short", required_argument, nullptr, SHORT}, {"junk", required_argument, nullptr, JUNK},
        {"hangup-after", required_argument, nullptr, HANGUP}, {"baud", required_argument, nullptr, BAUD},
        {"link", required_argument, nullptr, LINK}, {"device", required_argument, nullptr, DEVICE},
        {"tcp", required_argument, nullptr, TCP},
        {"log", required_argument, nullptr, LOG}, {"log-times", no_argument, nullptr, LOG_TIMES},
        {"net-delay", required_argument, nullptr, NET_DELAY}, {"net-jitter", required_argument, nullptr, NET_JITTER},
        {"net-piece", required_argument, nullptr, NET_PIECE}, {"net-seed", required_argument, nullptr, NET_SEED},
        {"replay", required_argument, nullptr, REPLAY}, {"turnaround", required_argument, nullptr, TURNAROUND},
        {"help", no_argument, nullptr, HELP}, {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };
    InstrumentModel& m = o.model;
    // The lambda records the first network option given, for the error message. main takes a
    // non-null netOption as the network being on, so even --net-delay 0 puts the network in place.
    const auto network = [&o](const char* name) {
        if (o.netOption == nullptr) o.netOption = name;
    };
    // The first option that sets up the model's instruments, which a replay has no use for.
    const char* instrumentOption = nullptr;
    // With opterr 0, getopt_long prints nothing itself, and an unknown option or a missing
    // argument reaches the default case.
    opterr = 0;
    for (;;) {
        int index = -1;
        // The leading "+" stops parsing at the first argument that is not an option.
        const int option = getopt_long(argc, argv, "+", kOptions, &index);
        if (option == -1) break;
        const char* a = optarg;
        // index is set only when a long option matched, which every value in this range is.
        if (option >= ADDRESS && option <= ERROR && instrumentOption == nullptr) instrumentOption = kOptions[index].name;
        switch (option) {
            case ADDRESS:
                // The first --address drops the default address 1 and later ones add to the set,
                // so "--address 2 --address 5" answers at 2 and 5.
                if (!addressGiven) std::memset(m.answers, 0, sizeof m.answers);
                addressGiven = true;
                m.answers[ParseNumber(a, 10, 0, 255, "--address")] = true;
                break;
            // addressGiven is set here as well, so a later --address adds to the empty set instead
            // of clearing it again: "--no-instrument --address 5" answers only at 5.
            case NO_INSTRUMENT: std::memset(m.answers, 0, sizeof m.answers); addressGiven = true; break;
            case NAME: m.nameLength = ToCp866(a, m.name, SIM_MAX_NAME); break;
            case NAME_HEX: m.nameLength = ParseHexBytes(a, m.name, SIM_MAX_NAME, "--name-hex"); break;
            case EMF: m.emfBits = ParseValue(a, "--emf"); break;
            case PX: m.pxBits = ParseValue(a, "--px"); break;
            case TEMPERATURE: m.temperatureBits = ParseValue(a, "--temperature"); break;
            case WANDER: m.wander = true; break;
            // The bit pattern is read in hexadecimal, as in 7FC00000, and stored as it is without
            // passing through a float.
            case EMF_BITS: m.emfBits = static_cast<std::uint32_t>(ParseNumber(a, 16, 0, 0xFFFFFFFFL, "--emf-bits")); break;
            case PX_BITS: m.pxBits = static_cast<std::uint32_t>(ParseNumber(a, 16, 0, 0xFFFFFFFFL, "--px-bits")); break;
            case TEMPERATURE_BITS:
                m.temperatureBits = static_cast<std::uint32_t>(ParseNumber(a, 16, 0, 0xFFFFFFFFL, "--temperature-bits"));
                break;
            case ERROR:
                // Rules are kept in the order given, up to SIM_MAX_ERROR_RULES.
                if (m.errorCount == SIM_MAX_ERROR_RULES) Fail("too many --error rules");
                m.errors[m.errorCount++] = ParseErrorRule(a);
                break;
            case FAULT_PARAM: {
                std::string parameter = a;
                // Only one fault parameter is kept, so a second --fault-param replaces the first.
                m.faultAddress = TakeAddress(parameter, "--fault-param address");
                ParseParameter(parameter, m.faultZ, m.faultR, "--fault-param");
                break;
            }
            case DELAY: m.delayMs = static_cast<int>(ParseNumber(a, 10, 0, 600000, "--delay")); break;
            case GAP: m.gapMs = static_cast<int>(ParseNumber(a, 10, 0, 60000, "--gap")); break;
            case CORRUPT: {
                const std::string what = a;
                // The names must match exactly, in lower case.
                if (what == "checksum") m.corrupt = Corruption::Checksum;
                else if (what == "address") m.corrupt = Corruption::Address;
                else if (what == "z") m.corrupt = Corruption::Z;
                else if (what == "r") m.corrupt = Corruption::R;
                else Fail("bad --corrupt: '" + what + "' (want checksum, address, z or r)");
                break;
            }
            // Any value from 0 to 65535 is taken, with no check against the reply's real length.
            case LENGTH: m.lengthField = static_cast<int>(ParseNumber(a, 10, 0, 65535, "--length")); break;
            case FILL_TO_LENGTH: m.fillToLength = true; break;
            case SHORT: m.shortBy = static_cast<int>(ParseNumber(a, 10, 0, SIM_MAX_FRAME, "--short")); break;
            case JUNK: m.junkLength = ParseHexBytes(a, m.junk, SIM_MAX_JUNK, "--junk"); break;
            case HANGUP: m.hangUpAfter = static_cast<int>(ParseNumber(a, 10, 0, SIM_MAX_FRAME, "--hangup-after")); break;
            // 0 turns the pacing off, and 4000000 baud gives Schedule 2 µs a byte.
            case BAUD: o.baud = static_cast<int>(ParseNumber(a, 10, 0, 4000000, "--baud")); break;
            // --link, --device and --tcp are only recorded here; whether they go together is
            // checked after the loop.
            case LINK: o.link = a; break;
            case DEVICE: o.device = a; break;
            case TCP: o.tcp = a; break;
            case LOG: o.log = a; break;
            case LOG_TIMES: o.logTimes = true; break;
            case REPLAY: o.replay = a; break;
            case TURNAROUND: {
                std::string rest = a;
                const int address = TakeAddress(rest, "--turnaround address");
                const int ms = static_cast<int>(ParseNumber(rest.c_str(), 10, 0, 60000, "--turnaround"));
                // With ADDR@ only that address's entry is set, and the 0..255 range keeps it
                // inside turnaroundMs. Otherwise the default changes, so "--turnaround 20
                // --turnaround 3@5" gives 5 ms at address 3 and the default 20 ms at the others.
                if (address >= 0)
                    m.turnaroundMs[address] = ms;
                else
                    m.turnaroundDefaultMs = ms;
                break;
            }
            case NET_DELAY:
                network("--net-delay");
                o.net.delayMs = static_cast<int>(ParseNumber(a, 10, 0, NET_MAX_MS, "--net-delay"));
                break;
            case NET_JITTER:
                network("--net-jitter");
                o.net.jitterMs = static_cast<int>(ParseNumber(a, 10, 0, NET_MAX_MS, "--net-jitter"));
                break;
            case NET_PIECE:
                network("--net-piece");
                // The minimum is 1, so the 0 that means one whole piece stays the default and
                // cannot be asked for.
                o.net.pieceBytes = static_cast<int>(ParseNumber(a, 10, 1, SIM_MAX_FRAME, "--net-piece"));
                break;
            case NET_SEED:
                network("--net-seed");
                o.netSeed = static_cast<unsigned long>(ParseNumber(a, 10, 0, 0xFFFFFFFFL, "--net-seed"));
                // netSeedGiven tells a seed of 0 apart from no seed at all, in which case main
                // takes one from the clock.
                o.netSeedGiven = true;
                break;
            // Both exit before the checks below, so --help works alongside any other options.
            case HELP: std::fputs(kUsage, stdout); std::exit(0);
            case VERSION: std::puts("trivelon-sim " TRIVELON_VERSION_TEXT); std::exit(0);
            default: Fail(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // Each set pointer counts as 1, so a sum above 1 means two choices of line at once.
    if ((o.tcp != nullptr) + (o.device != nullptr) + (o.link != nullptr) > 1)
        Fail("--tcp, --device and --link do not go together");
    // The message names the first instrument option given, as recorded during parsing.
    if (o.replay != nullptr && instrumentOption != nullptr)
        Fail(std::string("--replay goes with no --") + instrumentOption + ": the report's replies are the instruments");
    if (o.netOption != nullptr && o.tcp == nullptr)
        Fail(std::string(o.netOption) + " goes only with --tcp: the network is between a device server and its client");
    if (optind < argc) {
        // The loop stops either at "--", which it consumes so that it sits just before optind, or
        // at the first non-option. Only "--" may begin a COMMAND: "trivelon-sim prog" is refused,
        // while "trivelon-sim -- prog -x" runs prog -x.
        if (std::strcmp(argv[optind - 1], "--") != 0) Fail(std::string("unexpected argument '") + argv[optind] + "'");
        // argv ends with a null pointer, so o.command is a list that execvp takes as it is.
        o.command = argv + optind;
    }
    return o;
}

// ---- the line ------------------------------------------------------------------------
