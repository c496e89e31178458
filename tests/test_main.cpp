// Runs the tests with every serial port mapped to a path that cannot exist, so a test
// that forgets to map its port gets "no such device" and never reaches a real port.
// Takes --transport=KIND for the end-to-end cases besides GoogleTest's own flags.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

int main(int argc, char** argv) {
    for (int port = 1; port <= 256; ++port) {
        const std::string name = "TRIVELON_COM" + std::to_string(port);
        setenv(name.c_str(), ("/nonexistent/trivelon-com" + std::to_string(port)).c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    // --transport=tcp, ser2net-tcp or ser2net-rfc2217: the end-to-end cases reach the simulator
    // over TCP, or through ser2net, instead of on its pty (tests/e2e_support.h).
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--transport=", 0) == 0) setenv("TRIVELON_TEST_TRANSPORT", argument.c_str() + 12, 1);
    }
    return RUN_ALL_TESTS();
}
