// What the lab tests share: reading a CSV log back, and a simulator left running in the
// background on a link of its own.
#pragma once

#include <signal.h>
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

// A simulator serving a pty behind a link of its own, left running until stopped.
struct BackgroundSimulator {
    pid_t pid = -1;

    BackgroundSimulator(const std::string& link, const std::vector<std::string>& options) {
        ProcessSetup setup;
        setup.args = {SIM_PATH, "--link", link, "--baud", "0"};
        setup.args.insert(setup.args.end(), options.begin(), options.end());
        int out[2];
        EXPECT_EQ(0, pipe(out));
        setup.stdoutFd = out[1];
        pid = StartProcess(setup);
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
        }
        close(out[0]);  // its path is printed: the line is there
    }
    ~BackgroundSimulator() { Stop(); }
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        ProcessEnd end;
        WaitProcess(pid, 10, end);
        pid = -1;
    }
};

// Waits, 20 s at most, until the CSV file holds a row that `wanted` accepts after `after` rows.
inline bool WaitForRow(const std::string& csv, size_t after, bool (*wanted)(const std::vector<std::string>&), size_t& at) {
    for (int i = 0; i < 2000; ++i) {
        const auto rows = ParseCsv(ReadFile(csv));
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

}  // namespace e2e
