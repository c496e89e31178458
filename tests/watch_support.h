// What the tests of a running watch share: a simulator left serving while the program runs,
// the CSV log read back as it grows, and a pseudo-terminal for standard input.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace e2e {

// RFC 4180 fields of each line (quoted fields may hold commas and doubled quotes).
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
            else if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field), field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(field), field.clear();
            rows.push_back(row), row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(field.empty() && row.empty()) << "every row ends with CRLF";
    return rows;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits, 20 s at most, until the CSV file holds a row that `wanted` accepts after `after` rows.
// Only the rows written whole so far are looked at: the program may be writing the next one.
inline bool WaitForRow(const std::string& csv, size_t after, bool (*wanted)(const std::vector<std::string>&),
                       size_t& at) {
    for (int i = 0; i < 2000; ++i) {
        const std::string text = ReadFile(csv);
        const size_t whole = text.rfind("\r\n");
        const auto rows = ParseCsv(whole == std::string::npos ? std::string() : text.substr(0, whole + 2));
        for (size_t k = after + 1; k < rows.size(); ++k) {
            if (wanted(rows[k])) {
                at = k;
                return true;
            }
        }
        usleep(10000);
    }
    return false;
}

inline bool AllRead(const std::vector<std::string>& row) {
    return row.size() == 8 && row[3] == "0" && row[5] == "0" && row[7] == "0";
}

// The Linux process that runs the Windows build under Wine: the one in the run's process
// group whose first argument is the executable's path. -1 until it is there.
inline pid_t WineProgram(pid_t group, const std::string& exe) {
    char resolved[PATH_MAX];
    const std::string wanted = realpath(exe.c_str(), resolved) != nullptr ? resolved : exe;
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    for (dirent* entry; proc != nullptr && found < 0 && (entry = readdir(proc)) != nullptr;) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0 || getpgid(pid) != group) continue;
        const std::string arguments = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (arguments.substr(0, arguments.find('\0')) == wanted) found = pid;
    }
    if (proc != nullptr) closedir(proc);
    return found;
}

// A pseudo-terminal: the program's side (slave) and the user's (master).
struct Pty {
    int master = -1;
    int slave = -1;

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        CloseMaster();
    }
    void CloseMaster() {
        if (master >= 0) close(master);
        master = -1;
    }
};

}  // namespace e2e
