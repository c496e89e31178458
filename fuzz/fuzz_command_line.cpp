// The command line from any bytes: arguments split at NUL bytes go through the option table,
// the port forms and the TCP address; every usage error's argument fits its buffer, and a
// parsed line stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/parameters.h"
#include "port/connection.h"
#include "port/port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts{"trivelon"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    parts.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& part : parts) argv.push_back(part.c_str());

    static CommandLine line;
    UsageError error;
    if (ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line, error)) {
        if (line.parameterCount < 0 || line.parameterCount > READ_PARAMETERS_MAX) std::abort();
        if (line.address < -1 || line.address > 255) std::abort();
        if (line.port.number < 0 || line.port.number > 256) std::abort();
        if (std::memchr(line.port.path, '\0', sizeof line.port.path) == nullptr) std::abort();
        static ParameterRow rows[READ_PARAMETERS_MAX];
        ParameterRows(line, rows);
    } else if (error.message == nullptr || std::memchr(error.argument, '\0', sizeof error.argument) == nullptr) {
        std::abort();
    }
    char host[TCP_HOST_SIZE];
    char service[TCP_SERVICE_SIZE];
    ParseNetworkAddress(current.c_str(), host, sizeof host, service, sizeof service);
    return 0;
}
