// A scripted device server on the loopback for the link's network tests: a listening socket
// and a thread that serves it by a script.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/pty_instrument.h"

// A listening socket on the loopback (IPv4 or IPv6) and a thread that serves it by a script.
class TestServer {
public:
    explicit TestServer(int family = AF_INET) {
        listener_ = socket(family, SOCK_STREAM, 0);
        sockaddr_storage address{};
        socklen_t length;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        }
        EXPECT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&address), length));
        EXPECT_EQ(0, listen(listener_, 4));
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~TestServer() {
        if (worker_.joinable()) worker_.join();
        close(listener_);
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return port_; }

    // Runs the script on the server's thread; it gets the listening socket.
    void Serve(std::function<void(int listener)> script) {
        worker_ = std::thread([this, script] { script(listener_); });
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread worker_;
};

// Accepts one client, waiting 5 s at most.
inline int AcceptClient(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    return accept(listener, nullptr, nullptr);
}

// Reads one 8-byte request, waiting 5 s at most.
inline bool ReadRequest(int fd) {
    unsigned char request[8];
    int got = 0;
    while (got < 8) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        const ssize_t n = recv(fd, request + got, sizeof request - static_cast<size_t>(got), 0);
        if (n <= 0) return false;
        got += static_cast<int>(n);
    }
    return true;
}

inline void Send(int fd, const Bytes& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

