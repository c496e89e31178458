#include "app/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/texts.h"
#include "log/line_protocol.h"
#include "port/connection.h"
#include "port/port.h"
#include "serve/addresses.h"

namespace {

constexpr int PORT_NUMBER_MAX = 256;

bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        const char c = *text >= 'a' && *text <= 'z' ? static_cast<char>(*text - 'a' + 'A') : *text;
        if (c != *prefix) return false;
    }
    return true;
}

// A port number: decimal digits only, 1..256. Returns 0 for no number, -1 out of range.
int PortNumberOf(const char* digits) {
    if (*digits == '\0') return 0;
    int value = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        if (value <= PORT_NUMBER_MAX) value = value * 10 + (*c - '0');
    }
    return value >= 1 && value <= PORT_NUMBER_MAX ? value : -1;
}

// Each option's effect on the command line; nullptr when fine, otherwise the message.
using Apply = const char* (*)(CommandLine& line, const char* value);

struct Option {
    const char* longName;  // without the leading "--"
    char shortName;        // 0 when there is none
    bool takesValue;
    bool repeatable;
    Apply apply;
};

const char* SetPort(CommandLine& line, const char* value) { return ParsePort(value, line.port); }

// A decimal number of digits only, within low..high; false otherwise. Digits past high stop
// adding up before they could overflow.
bool ParseDecimal(const char* text, long long low, long long high, long long& value) {
    if (*text == '\0') return false;
    value = 0;
    bool over = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        const int digit = *c - '0';
        over = over || value > high / 10 || value * 10 > high - digit;
        if (!over) value = value * 10 + digit;
    }
    return !over && value >= low;
}

// One or two hexadecimal digits: a byte.
bool ParseHexByte(const char* text, size_t length, int& value) {
    if (length < 1 || length > 2) return false;
    value = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value * 16 + digit;
    }
    return true;
}

// One address (12), a list of addresses and ranges (3,5,12 / 10-14 / 1,4-6), or "all": every
// instrument a scan finds.
const char* SetAddress(CommandLine& line, const char* value) {
    long long address = 0;
    if (ParseDecimal(value, 0, 255, address)) {  // the one instrument, as it always was
        line.address = static_cast<int>(address);
        return nullptr;
    }
    if (std::strcmp(value, "all") == 0) {
        line.allAddresses = true;
        return nullptr;
    }
    bool listed[INSTRUMENT_ADDRESSES] = {};
    for (const char* item = value;;) {
        const char* end = std::strchr(item, ',');
        const size_t length = end != nullptr ? static_cast<size_t>(end - item) : std::strlen(item);
        char text[16];
        if (length == 0 || length >= sizeof text) return USAGE_ADDRESS.c_str();
        std::snprintf(text, sizeof text, "%.*s", static_cast<int>(length), item);
        long long first = 0, last = 0;
        char* dash = std::strchr(text, '-');
        if (dash != nullptr) *dash = '\0';
        if (!ParseDecimal(text, 0, 255, first) || !ParseDecimal(dash != nullptr ? dash + 1 : text, 0, 255, last) ||
            last < first)
            return USAGE_ADDRESS.c_str();
        for (long long a = first; a <= last; ++a) {
            if (listed[a]) return USAGE_ADDRESS_TWICE.c_str();
            listed[a] = true;
            line.addresses[line.addressCount++] = static_cast<unsigned char>(a);
        }
        if (end == nullptr) break;
        item = end + 1;
    }
    return nullptr;
}

const char* SetScan(CommandLine& line, const char*) {
    line.mode = Mode::Scan;
    return nullptr;
}

const char* AddRead(CommandLine& line, const char* value) {
    const char* comma = std::strchr(value, ',');
    Parameter p{};
    if (comma == nullptr || !ParseHexByte(value, static_cast<size_t>(comma - value), p.z) ||
        !ParseHexByte(comma + 1, std::strlen(comma + 1), p.r))
        return USAGE_READ.c_str();
    if (line.parameterCount == READ_PARAMETERS_MAX) return USAGE_READ_TOO_MANY.c_str();
    line.parameters[line.parameterCount++] = p;
    return nullptr;
}

// Seconds as a decimal number (10, 0.5, 0), at most a day, to the millisecond.
const char* SetWatch(CommandLine& line, const char* value) {
    constexpr long long DAY_SECONDS = 86400;
    const char* point = std::strchr(value, '.');
    const size_t whole = point != nullptr ? static_cast<size_t>(point - value) : std::strlen(value);
    char digits[16];
    long long seconds = 0;
    long long fraction = 0;
    if (whole == 0 || whole >= sizeof digits) return USAGE_WATCH.c_str();
    std::snprintf(digits, sizeof digits, "%.*s", static_cast<int>(whole), value);
    if (!ParseDecimal(digits, 0, DAY_SECONDS, seconds)) return USAGE_WATCH.c_str();
    if (point != nullptr) {
        const size_t places = std::strlen(point + 1);
        if (places == 0 || places > 3 || !ParseDecimal(point + 1, 0, 999, fraction)) return USAGE_WATCH.c_str();
        for (size_t i = places; i < 3; ++i) fraction *= 10;
    }
    if (seconds == DAY_SECONDS && fraction > 0) return USAGE_WATCH.c_str();
    line.watchSeconds = static_cast<double>(seconds) + static_cast<double>(fraction) / 1000;
    line.mode = Mode::Watch;
    return nullptr;
}

const char* SetCount(CommandLine& line, const char* value) {
    long long count = 0;
    if (!ParseDecimal(value, 1, COUNT_MAX, count)) return USAGE_COUNT.c_str();
    line.count = count;
    return nullptr;
}

const char* SetCsv(CommandLine& line, const char* value) {
    if (value[0] == '\0' || std::strlen(value) >= sizeof line.csvPath) return USAGE_CSV.c_str();
    std::snprintf(line.csvPath, sizeof line.csvPath, "%s", value);
    return nullptr;
}

// The same log for a spreadsheet set to a decimal comma.
const char* SetCsvExcel(CommandLine& line, const char* value) {
    line.csvDecimalComma = true;
    return SetCsv(line, value);
}

// The readings as JSON Lines, and as InfluxDB line protocol.
const char* SetJsonl(CommandLine& line, const char* value) {
    if (value[0] == '\0' || std::strlen(value) >= sizeof line.jsonlPath) return USAGE_JSONL.c_str();
    std::snprintf(line.jsonlPath, sizeof line.jsonlPath, "%s", value);
    return nullptr;
}

const char* SetInflux(CommandLine& line, const char* value) {
    if (value[0] == '\0' || std::strlen(value) >= sizeof line.influxPath) return USAGE_INFLUX.c_str();
    std::snprintf(line.influxPath, sizeof line.influxPath, "%s", value);
    return nullptr;
}

// The reply window in milliseconds, for every exchange.
const char* SetTimeout(CommandLine& line, const char* value) {
    long long ms = 0;
    if (!ParseDecimal(value, TIMEOUT_MIN_MS, TIMEOUT_MAX_MS, ms)) return USAGE_TIMEOUT.c_str();
    line.timeoutMs = static_cast<int>(ms);
    return nullptr;
}

const char* SetPlot(CommandLine& line, const char* value) {
    if (value[0] == '\0' || std::strlen(value) >= sizeof line.plotPath) return USAGE_PLOT.c_str();
    std::snprintf(line.plotPath, sizeof line.plotPath, "%s", value);
    line.mode = Mode::Plot;
    return nullptr;
}

// The watch's page and metrics on [HOST:]PORT (127.0.0.1 unless a HOST is given).
const char* SetServe(CommandLine& line, const char* value) {
    if (!ParseServeAddress(value, line.serveAddress)) return USAGE_SERVE.c_str();
    line.serve = true;
    return nullptr;
}

// Another name the page answers to: the lab computer's name in the network's DNS.
const char* SetServeName(CommandLine& line, const char* value) {
    if (!IsServeName(value)) return USAGE_SERVE_NAME.c_str();
    if (line.serveNameCount >= SERVE_NAMES_MAX) return USAGE_SERVE_NAME_TOO_MANY.c_str();
    std::snprintf(line.serveNames[line.serveNameCount++], SERVE_NAME_SIZE, "%s", value);
    return nullptr;
}

const char* SetVerbose(CommandLine& line, const char*) {
    line.verbose = true;
    return nullptr;
}

// A watch's lines on a terminal too, instead of its table.
const char* SetLines(CommandLine& line, const char*) {
    line.lines = true;
    return nullptr;
}

const char* SetListPorts(CommandLine& line, const char*) {
    line.mode = Mode::ListPorts;
    return nullptr;
}

const char* SetHelp(CommandLine& line, const char*) {
    line.mode = Mode::Help;
    return nullptr;
}

const char* SetVersion(CommandLine& line, const char*) {
    line.mode = Mode::Version;
    return nullptr;
}

const Option OPTIONS[] = {
    {"port", 'p', true, false, SetPort},
    {"address", 'a', true, false, SetAddress},
    {"scan", 0, false, false, SetScan},
    {"read", 'r', true, true, AddRead},
    {"watch", 'w', true, false, SetWatch},
    {"count", 'n', true, false, SetCount},
    {"csv", 0, true, false, SetCsv},
    {"csv-excel", 0, true, false, SetCsvExcel},
    {"jsonl", 0, true, false, SetJsonl},
    {"influx", 0, true, false, SetInflux},
    {"timeout", 't', true, false, SetTimeout},
    {"serve", 0, true, false, SetServe},
    {"serve-name", 0, true, true, SetServeName},
    {"verbose", 'v', false, false, SetVerbose},
    {"lines", 0, false, false, SetLines},
    {"plot", 0, true, false, SetPlot},
    {"list-ports", 0, false, false, SetListPorts},
    {"help", 'h', false, false, SetHelp},
    {"version", 'V', false, false, SetVersion},
};
constexpr int OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

// Options that do not go together: the first with any of the others.
struct Exclusion {
    Apply option;
    Apply others[16];
};
const Exclusion EXCLUSIONS[] = {
    // Drawing a log is a mode of its own: it reads a file, not the line.
    {SetPlot, {SetPort, SetAddress, SetScan, AddRead, SetWatch, SetCount, SetCsv, SetCsvExcel, SetJsonl, SetInflux,
               SetVerbose, SetTimeout, SetListPorts}},
    {SetListPorts, {SetPort, SetAddress, SetScan, AddRead, SetWatch, SetCount, SetCsv, SetCsvExcel, SetJsonl,
                    SetInflux, SetVerbose, SetTimeout}},
    // A scan reads no values: JSON Lines takes the instruments it finds, the line protocol
    // (measurements over time) has nothing to take.
    {SetScan, {SetAddress, AddRead, SetWatch, SetCount, SetCsv, SetCsvExcel, SetInflux}},
    {SetCsv, {SetCsvExcel}},
};

// Options that mean something only with another: without it they are a usage error, so none
// is ever silently ignored.
struct Requirement {
    Apply option;
    Apply needs;
    bool orAScan;  // a scan (--scan, --address all) gives it a meaning too
    const char* message;
};
const Requirement REQUIREMENTS[] = {
    {SetCount, SetWatch, false, USAGE_COUNT_WITHOUT_WATCH.c_str()},
    {SetLines, SetWatch, false, USAGE_LINES_WITHOUT_WATCH.c_str()},
    {SetServe, SetWatch, false, USAGE_SERVE_WITHOUT_WATCH.c_str()},
    {SetServeName, SetServe, false, USAGE_SERVE_NAME_WITHOUT_SERVE.c_str()},
    // With a scan: which addresses were asked again, and why.
    {SetVerbose, SetWatch, true, USAGE_VERBOSE_WITHOUT_WATCH.c_str()},
};

int IndexOf(Apply apply) {
    for (int i = 0; i < OPTION_COUNT; ++i)
        if (OPTIONS[i].apply == apply) return i;
    return -1;
}

bool Fail(UsageError& error, const char* message, const char* argument) {
    error.message = message;
    // A long path is cut to what the message holds.
    const size_t length = std::min(std::strlen(argument), sizeof error.argument - 1);
    std::memcpy(error.argument, argument, length);
    error.argument[length] = '\0';
    return false;
}

// Finds the option an argument names: "--name", "--name=value", "-x", "-xvalue".
// Sets inlineValue to the value written into the argument itself, or nullptr.
const Option* FindOption(const char* argument, const char*& inlineValue) {
    inlineValue = nullptr;
    if (argument[0] != '-' || argument[1] == '\0') return nullptr;
    if (argument[1] == '-') {
        const char* name = argument + 2;
        const char* equals = std::strchr(name, '=');
        const size_t length = equals != nullptr ? static_cast<size_t>(equals - name) : std::strlen(name);
        for (const Option& option : OPTIONS) {
            if (std::strlen(option.longName) == length && std::strncmp(option.longName, name, length) == 0) {
                if (equals != nullptr) inlineValue = equals + 1;
                return &option;
            }
        }
        return nullptr;
    }
    for (const Option& option : OPTIONS) {
        if (option.shortName != 0 && option.shortName == argument[1]) {
            if (argument[2] != '\0') inlineValue = argument + 2;
            return &option;
        }
    }
    return nullptr;
}

// The logs asked for: standard output takes one of them at most, a file one log, the line
// protocol's port tag what the protocol can carry, a field name one parameter.
bool CheckLogs(const CommandLine& line, UsageError& error) {
    struct Log {
        const char* option;
        const char* path;
    };
    const Log logs[] = {{line.csvDecimalComma ? "--csv-excel" : "--csv", line.csvPath},
                        {"--jsonl", line.jsonlPath},
                        {"--influx", line.influxPath}};
    for (int i = 0; i < 3; ++i) {
        for (int k = i + 1; k < 3; ++k) {
            if (logs[i].path[0] == '\0' || std::strcmp(logs[i].path, logs[k].path) != 0) continue;
            if (std::strcmp(logs[i].path, "-") != 0) return Fail(error, USAGE_SAME_FILE.c_str(), logs[i].path);
            char pair[64];
            std::snprintf(pair, sizeof pair, "%s -, %s -", logs[i].option, logs[k].option);
            return Fail(error, USAGE_ONE_STANDARD_OUTPUT.c_str(), pair);
        }
    }
    if (line.influxPath[0] != '\0' && !LineProtocolCanTag(line.port.path))
        return Fail(error, USAGE_INFLUX_PORT.c_str(), line.port.path);
    // A JSON object's names and a point's fields are each one of a kind.
    if (line.jsonlPath[0] == '\0' && line.influxPath[0] == '\0') return true;
    for (int i = 0; i < line.parameterCount; ++i) {
        for (int k = i + 1; k < line.parameterCount; ++k) {
            if (line.parameters[i].z != line.parameters[k].z || line.parameters[i].r != line.parameters[k].r) continue;
            char parameter[16];
            std::snprintf(parameter, sizeof parameter, "%02X,%02X", line.parameters[i].z, line.parameters[i].r);
            return Fail(error, USAGE_READ_TWICE.c_str(), parameter);
        }
    }
    return true;
}

}  // namespace

const char* ParsePort(const char* text, PortChoice& port) {
    port.number = 0;
    port.path[0] = '\0';
    if (text[0] == '\0') return USAGE_PORT_EMPTY.c_str();
    int schemeLength = 0;
    if (IsNetworkAddress(text, schemeLength)) {
        char host[TCP_HOST_SIZE];
        char service[TCP_SERVICE_SIZE];
        if (!ParseNetworkAddress(text, host, sizeof host, service, sizeof service)) return USAGE_PORT_TCP.c_str();
        if (std::strlen(text) >= sizeof port.path) return USAGE_PORT_TOO_LONG.c_str();
        std::snprintf(port.path, sizeof port.path, "%s", text);
        return nullptr;
    }
    const bool deviceNamespace = StartsWithNoCase(text, "\\\\.\\");
    const char* name = deviceNamespace ? text + 4 : text;
    int number = 0;
    if (StartsWithNoCase(name, "COM"))
        number = PortNumberOf(name + 3);
    else if (!deviceNamespace)
        number = PortNumberOf(name);
    if (number < 0) return USAGE_PORT_RANGE.c_str();
    if (number > 0) {
        port.number = number;
        return nullptr;
    }
    if (deviceNamespace || std::strchr(text, '/') == nullptr) return USAGE_PORT_FORM.c_str();
    if (std::strlen(text) >= sizeof port.path) return USAGE_PORT_TOO_LONG.c_str();
    std::snprintf(port.path, sizeof port.path, "%s", text);
    return nullptr;
}

bool ParseCommandLine(int argc, const char* const* argv, CommandLine& line, UsageError& error) {
    line = CommandLine{};
    line.mode = argc > 1 ? Mode::Read : Mode::Dialogue;
    line.port.number = 1;
    line.address = -1;
    error.message = nullptr;
    error.argument[0] = '\0';

    bool seen[OPTION_COUNT] = {};
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const char* value = nullptr;
        const Option* option = FindOption(argument, value);
        if (option == nullptr) {
            const bool looksLikeOption = argument[0] == '-' && argument[1] != '\0';
            return Fail(error, looksLikeOption ? USAGE_UNKNOWN_OPTION.c_str() : USAGE_EXTRA_ARGUMENT.c_str(), argument);
        }
        if (option->takesValue && value == nullptr) {
            if (i + 1 >= argc) return Fail(error, USAGE_MISSING_VALUE.c_str(), argument);
            value = argv[++i];
        } else if (!option->takesValue && value != nullptr) {
            return Fail(error, USAGE_UNEXPECTED_VALUE.c_str(), argument);
        }
        bool& wasSeen = seen[option - OPTIONS];
        if (wasSeen && !option->repeatable) return Fail(error, USAGE_REPEATED.c_str(), argument);
        wasSeen = true;
        help = help || option->apply == SetHelp;
        version = version || option->apply == SetVersion;
        if (const char* problem = option->apply(line, value)) return Fail(error, problem, value);
    }
    // Help answers whatever else is asked, then the version does.
    if (help || version) {
        line.mode = help ? Mode::Help : Mode::Version;
        return true;
    }
    for (const Exclusion& exclusion : EXCLUSIONS) {
        if (!seen[IndexOf(exclusion.option)]) continue;
        for (const Apply other : exclusion.others) {
            if (other == nullptr || !seen[IndexOf(other)]) continue;
            char pair[96];
            std::snprintf(pair, sizeof pair, "--%s, --%s", OPTIONS[IndexOf(exclusion.option)].longName,
                          OPTIONS[IndexOf(other)].longName);
            return Fail(error, USAGE_NOT_TOGETHER.c_str(), pair);
        }
    }
    if (seen[IndexOf(SetPlot)]) line.mode = Mode::Plot;
    else if (seen[IndexOf(SetListPorts)]) line.mode = Mode::ListPorts;
    else if (seen[IndexOf(SetScan)]) line.mode = Mode::Scan;
    const bool scan = seen[IndexOf(SetScan)] || line.allAddresses;
    for (const Requirement& requirement : REQUIREMENTS) {
        if (seen[IndexOf(requirement.option)] && !seen[IndexOf(requirement.needs)] && !(requirement.orAScan && scan)) {
            char name[32];
            std::snprintf(name, sizeof name, "--%s", OPTIONS[IndexOf(requirement.option)].longName);
            return Fail(error, requirement.message, name);
        }
    }
    return CheckLogs(line, error);
}
