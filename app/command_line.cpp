#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "console/texts.h"
#include "platform/tcp_port.h"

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
    bool alone;            // not to be combined with other options (help and version aside)
    Apply apply;
};

const char* SetPort(CommandLine& line, const char* value) {
    if (line.mode == Mode::Dialogue) line.mode = Mode::SearchAndRead;
    return ParsePort(value, line.port);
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
    {"list-ports", 0, false, true, SetListPorts},
    {"help", 'h', false, false, SetHelp},
    {"version", 'V', false, false, SetVersion},
};
constexpr int OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

bool Fail(UsageError& error, const char* message, const char* argument) {
    error.message = message;
    std::snprintf(error.argument, sizeof error.argument, "%s", argument);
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

}  // namespace

const char* ParsePort(const char* text, PortChoice& port) {
    port.number = 0;
    port.path[0] = '\0';
    if (text[0] == '\0') return USAGE_PORT_EMPTY.c_str();
    if (IsTcpAddress(text)) {
        char host[TCP_HOST_SIZE];
        char service[TCP_SERVICE_SIZE];
        if (!ParseTcpAddress(text, host, sizeof host, service, sizeof service)) return USAGE_PORT_TCP.c_str();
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
    line.mode = Mode::Dialogue;
    line.port.number = 1;
    line.port.path[0] = '\0';
    error.message = nullptr;
    error.argument[0] = '\0';

    bool seen[OPTION_COUNT] = {};
    const Option* alone = nullptr;
    int others = 0;  // options other than help and version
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
        if (wasSeen) return Fail(error, USAGE_REPEATED.c_str(), argument);
        wasSeen = true;
        if (option->apply != SetHelp && option->apply != SetVersion) ++others;
        if (option->alone) alone = option;
        const Mode before = line.mode;
        if (const char* problem = option->apply(line, value)) return Fail(error, problem, value);
        // Help answers whatever else is asked, then the version does.
        if (before == Mode::Help || (before == Mode::Version && line.mode != Mode::Help)) line.mode = before;
    }
    if (alone != nullptr && others > 1) {
        char name[64];
        std::snprintf(name, sizeof name, "--%s", alone->longName);
        return Fail(error, USAGE_NOT_WITH_OTHERS.c_str(), name);
    }
    return true;
}
