// The serial ports from sysfs: every terminal in /sys/class/tty with a device behind it,
// USB details from the USB device above it, stable names from /dev/serial/by-id.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/port_list.h"

namespace {

constexpr int SYSFS_LINE_LIMIT = 256;
constexpr int USB_DEVICE_MAX_DEPTH = 8;  // from a tty up to the USB device that holds its ids

// The first line of a small file, without its line end; empty when it cannot be read.
std::string ReadLine(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return {};
    char line[SYSFS_LINE_LIMIT] = {};
    if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    std::fclose(file);
    std::string text(line);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

// A run of digits without its leading zeros, from i; i moves past the run.
std::string DigitRun(const std::string& text, size_t& i) {
    const size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    std::string run = text.substr(start, i - start);
    run.erase(0, std::min(run.find_first_not_of('0'), run.size()));
    return run;
}

// ttyS2 before ttyS10: runs of digits compare by their value.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            const std::string x = DigitRun(a, i), y = DigitRun(b, j);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// Fills the USB details from the first directory above the tty's device that holds idVendor.
void ReadUsbDetails(const std::string& deviceLink, PortInfo& info) {
    std::string path = RealPath(deviceLink);
    for (int depth = 0; depth < USB_DEVICE_MAX_DEPTH && path.size() > 1; ++depth, path = Parent(path)) {
        const std::string vendor = ReadLine(path + "/idVendor");
        if (vendor.empty()) continue;
        info.usbId = vendor + ":" + ReadLine(path + "/idProduct");
        info.manufacturer = ReadLine(path + "/manufacturer");
        info.product = ReadLine(path + "/product");
        info.serialNumber = ReadLine(path + "/serial");
        return;
    }
}

}  // namespace

bool IsSystemConsole(const char* root, const char* ttyName) {
    FILE* file = std::fopen((std::string(root) + "/sys/class/tty/console/active").c_str(), "r");
    if (file == nullptr) return false;
    char word[SYSFS_LINE_LIMIT];
    bool found = false;
    while (!found && std::fscanf(file, "%255s", word) == 1) found = std::strcmp(word, ttyName) == 0;
    std::fclose(file);
    return found;
}

void DefaultSerialDevice(const char* root, int portNumber, char* name, int size) {
    char tty[32];
    std::snprintf(tty, sizeof tty, "ttyS%d", portNumber - 1);  // COM1 is ttyS0
    if (IsSystemConsole(root, tty))
        name[0] = '\0';
    else
        std::snprintf(name, static_cast<size_t>(size), "/dev/%s", tty);
}

std::vector<PortInfo> ListSerialPorts(const char* root) {
    const std::string classDir = std::string(root) + "/sys/class/tty";
    std::vector<PortInfo> ports;
    for (const std::string& tty : DirectoryEntries(classDir)) {
        const std::string dir = classDir + "/" + tty;
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (!Exists(dir + "/device")) continue;
        // The legacy 8250 driver registers ports whether or not a UART is there; type 0 says none is.
        if (ReadLine(dir + "/type") == "0") continue;
        PortInfo info{};
        info.name = "/dev/" + tty;
        ReadUsbDetails(dir + "/device", info);
        info.systemConsole = IsSystemConsole(root, tty.c_str());
        ports.push_back(info);
    }

    const std::string byIdDir = std::string(root) + "/dev/serial/by-id";
    std::vector<std::string> links = DirectoryEntries(byIdDir);
    std::sort(links.begin(), links.end());
    for (const std::string& link : links) {
        char target[PATH_MAX];
        const ssize_t length = readlink((byIdDir + "/" + link).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        const std::string device = "/dev/" + BaseName(target);
        for (PortInfo& info : ports) {
            if (info.name == device && info.stableName.empty()) info.stableName = "/dev/serial/by-id/" + link;
        }
    }

    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return NaturalLess(a.name, b.name); });
    return ports;
}
