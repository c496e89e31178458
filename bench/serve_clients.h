// serve_bench's clients: kept-alive ones, a request a connection, page clients polling
// /api/view, a Prometheus asking /metrics, all to 127.0.0.1, each from a loopback address of its
// own (127.0.X.Y), as clients on other computers would come: the server lets one address hold a
// few connections only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace serve_clients {

inline double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The loopback address a client comes from: 127.0.1.1, 127.0.1.2, ... for client 0, 1, ...
inline in_addr_t ClientAddress(int client) { return htonl(INADDR_LOOPBACK + 256 + 1 + static_cast<unsigned>(client)); }

inline int Connect(int port, int client) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    timeval limit{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = ClientAddress(client);
    if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close(s);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
    close(s);
    return -1;
}

// A kept-alive HTTP/1.1 client: one request at a time, the answer read to its Content-Length.
struct Client {
    Client(int p, int c) : port(p), client(c) {}
    int port;
    int client;
    int s = -1;
    std::string buffer;
    bool Get(const std::string& target, std::string& body) {
        if (s < 0) s = Connect(port, client);
        if (s < 0) return false;
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return Reset();
        size_t head;
        while ((head = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!Receive()) return Reset();
        const size_t length = buffer.find("Content-Length: ");
        if (length == std::string::npos || length > head) return Reset();
        const size_t size = std::strtoul(buffer.c_str() + length + 16, nullptr, 10);
        while (buffer.size() < head + 4 + size)
            if (!Receive()) return Reset();
        const bool ok = buffer.compare(0, 12, "HTTP/1.1 200") == 0;
        body = buffer.substr(head + 4, size);
        buffer.erase(0, head + 4 + size);
        return ok;
    }
    bool Receive() {
        char bytes[65536];
        const ssize_t n = recv(s, bytes, sizeof bytes, 0);
        if (n <= 0) return false;
        buffer.append(bytes, static_cast<size_t>(n));
        return true;
    }
    bool Reset() {
        if (s >= 0) close(s);
        s = -1;
        buffer.clear();
        return false;
    }
    ~Client() { Reset(); }
};

// Answers a second by `clients` kept-alive clients asking target for `seconds`.
// niceClients: the clients stand for other computers and take the processor only after the
// program's own threads.
inline double AnswersPerSecond(int port, const std::string& target, int clients, double seconds, bool niceClients) {
    std::atomic<long long> answers{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const double start = Now();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            if (niceClients) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
            Client c(port, i);
            std::string body;
            while (!stop)
                if (c.Get(target, body)) ++answers;
        });
    usleep(static_cast<useconds_t>(seconds * 1e6));
    stop = true;
    for (std::thread& t : threads) t.join();
    return static_cast<double>(answers) / (Now() - start);
}

// One request on a connection of its own (closed after the answer, so that it holds no worker
// of the server between two): true for a 200.
inline bool OneShot(int port, int client, const std::string& target) {
    const int s = Connect(port, client);
    if (s < 0) return false;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string text;
    if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char bytes[65536];
        for (ssize_t n; (n = recv(s, bytes, sizeof bytes, 0)) > 0;)
            if (text.size() < 16) text.append(bytes, static_cast<size_t>(n));
    }
    close(s);
    return text.compare(0, 12, "HTTP/1.1 200") == 0;
}

inline double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[at > 0 ? at - 1 : 0];
}

// Page clients: each asks /api/view every 100 ms (the page's pace at its fastest), a connection
// a request, at a lower priority (they stand for browsers on other computers).
struct PageClients {
    std::atomic<bool> stop{false};
    std::atomic<long long> answers{0};
    std::vector<std::thread> threads;
    PageClients(int port, int count) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this, port, i, count] {
                setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
                usleep(static_cast<useconds_t>(i * 100000 / count));
                while (!stop) {
                    const double start = Now();
                    if (OneShot(port, 100 + i, "/api/view")) ++answers;
                    const double rest = 0.1 - (Now() - start);
                    if (rest > 0) usleep(static_cast<useconds_t>(rest * 1e6));
                }
            });
    }
    ~PageClients() {
        stop = true;
        for (std::thread& t : threads) t.join();
    }
};

// How long each /metrics takes, asked every 20 ms by a kept-alive client (a Prometheus on
// another computer: at a lower priority), until stop.
inline void ProbeMetrics(int port, std::atomic<bool>& stop, std::vector<double>& seconds) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    Client c(port, 99);
    std::string body;
    while (!stop) {
        const double start = Now();
        if (c.Get("/metrics", body)) seconds.push_back(Now() - start);
        usleep(20000);
    }
}

}  // namespace serve_clients
