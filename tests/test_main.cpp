// Runs the tests with every serial port mapped to a path that cannot exist, so a test
// that forgets to map its port gets "no such device" and never reaches a real port.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

int main(int argc, char** argv) {
    for (int port = 1; port <= 256; ++port) {
        const std::string name = "TRIVELON_COM" + std::to_string(port);
        setenv(name.c_str(), ("/nonexistent/trivelon-com" + std::to_string(port)).c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
