// The program against ser2net, a real serial device server, serving the simulator's
// pseudo-terminal on the loopback: raw TCP, and Telnet with RFC 2217 (the program sets the
// server's line; data bytes FFh go doubled).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "tests/e2e_support.h"

namespace {

using namespace e2e;

std::string AccepterName(Accepter accepter) { return accepter == Accepter::Raw ? "raw" : "RFC 2217"; }

// The simulator in the background, unpaced, making `link`.
std::vector<std::string> Simulator(const std::string& link, const std::vector<std::string>& options,
                                   const std::string& logPath) {
    std::vector<std::string> args{SIM_PATH, "--log", logPath, "--link", link, "--baud", "0"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// The instrument in these tests with its values at the given bit patterns.
std::vector<std::string> Instrument(int address, const std::string& emfBits) {
    return {"--address", std::to_string(address), "--name", "pH-150", "--emf-bits", emfBits,
            "--px-bits", "40E9999A", "--temperature-bits", "3D4CCCCD"};
}

// The name and value rows of the instrument at `address`, its EMF sent as `emf` and shown as
// `shown`.
std::string RowsWithEmf(int address, const Bytes& emf, const std::string& shown) {
    return kNameCaption + Frames(Request(address, 0, 0), Reply(address, 0x10, 0, 0, kName)) + TextData("pH-150") +
           kEmfCaption + Frames(Request(address, 0x10, 0x10), Reply(address, 0x10, 0x10, 0x10, emf)) +
           FloatData(shown) + kPxCaption +
           Frames(Request(address, 0x10, 0x30), Reply(address, 0x10, 0x10, 0x30, kPx)) + FloatData("7.3000002") +
           kTemperatureCaption +
           Frames(Request(address, 0xA0, 0x20), Reply(address, 0x10, 0xA0, 0x20, kTemperature)) +
           FloatData("5.0000001e-002");
}

class Ser2netServer : public testing::Test {
protected:
    void SetUp() override {
        if (const char* missing = Ser2netMissing()) GTEST_SKIP() << missing;
    }
};

}  // namespace

// FFh is Telnet's command byte: over RFC 2217 each data byte FFh goes doubled, both ways. The
// instrument is at address 255 (FFh in every request and reply) and its EMF is the largest
// single (bytes FF FF 7F 7F); through the raw accepter the same bytes pass as they are.
TEST_F(Ser2netServer, BytesFFhReachTheReportUnchanged) {
    const Bytes largest{0xFF, 0xFF, 0x7F, 0x7F, 0x00};
    for (const Accepter accepter : {Accepter::Rfc2217, Accepter::Raw}) {
        const std::string link = UniqueTempPath("port");
        const std::string logPath = UniqueTempPath("sim-log");
        Launch launch;
        launch.programArgs = {"-a", "255"};
        Outcome run = ThroughSer2netRun(Simulator(link, Instrument(255, "7F7FFFFF"), logPath), link, accepter,
                                        ProgramCommand(false, launch.programArgs), launch);
        ReadSimulatorLog(logPath, run);
        EXPECT_EQ(InstrumentLine(255) + RowsWithEmf(255, largest, "3.4028235e+038"), run.out) << AccepterName(accepter);
        EXPECT_EQ(0, run.exitCode) << AccepterName(accepter);
        EXPECT_EQ(Logged(Join({Request(255, 0, 0)}, RowRequests(255))), run.requests)
            << AccepterName(accepter) << ": the requests reach the line as they were sent";
    }
}

// ser2net's line runs at 115200 baud as configured. Over RFC 2217 the program sets it to 9600;
// through the raw accepter the program has no way to ask, and the line stays at 115200. The
// speed is read from the pseudo-terminal while the program holds its connection: when the
// client leaves, ser2net puts back the settings it found on the line (9600 here, the
// simulator's), so a reading taken afterwards would prove nothing. The program watches for a
// few cycles and keeps its connection between them: a request that reaches the line after the
// reading shows the connection was still open when it was taken.
TEST_F(Ser2netServer, TheLineRunsAtTheSpeedTheProgramAskedForOverRfc2217) {
    struct Case {
        Accepter accepter;
        speed_t speed;
        const char* what;
    };
    for (const Case& c : {Case{Accepter::Rfc2217, B9600, "9600"}, Case{Accepter::Raw, B115200, "115200"}}) {
        const std::string link = UniqueTempPath("port");
        const std::string logPath = UniqueTempPath("sim-log");
        speed_t input = B0;
        speed_t output = B0;
        size_t requestsBeforeTheReading = 0;
        const auto requestsSoFar = [&logPath] {  // the log's "request ..." lines (no times in it)
            std::ifstream log(logPath);
            size_t count = 0;
            for (std::string line; std::getline(log, line);) count += line.rfind("request ", 0) == 0;
            return count;
        };
        const auto readTheLine = [&](const std::atomic<bool>& programEnded) {
            // Once the first reading's four requests have reached the line, the program has
            // set it as it will. At most 10 s, and not past the program's end.
            for (int i = 0; i < 2000 && !programEnded && requestsSoFar() < 4; ++i) usleep(5000);
            const int device = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (device < 0) return;
            termios settings{};
            if (tcgetattr(device, &settings) == 0) {
                input = cfgetispeed(&settings);
                output = cfgetospeed(&settings);
            }
            close(device);
            // Counted after the reading: a request beyond these reached the line later.
            requestsBeforeTheReading = requestsSoFar();
        };
        Launch launch;
        launch.programArgs = {"-a", "1", "--watch", "0.3", "--count", "4"};
        Outcome run = ThroughSer2netRun(Simulator(link, Instrument(1, "41C80000"), logPath), link, c.accepter,
                                        ProgramCommand(false, launch.programArgs), launch, 115200, readTheLine);
        ReadSimulatorLog(logPath, run);
        EXPECT_EQ(0, run.exitCode) << AccepterName(c.accepter) << ": every reading worked\n" << run.out << run.err;
        ASSERT_GE(requestsBeforeTheReading, 4u) << AccepterName(c.accepter) << ": the first reading never reached the line";
        EXPECT_GT(run.requests.size(), requestsBeforeTheReading)
            << AccepterName(c.accepter) << ": the line was read after the program had ended";
        EXPECT_EQ(c.speed, output) << AccepterName(c.accepter) << ": the line's speed is " << c.what;
        EXPECT_EQ(c.speed, input) << AccepterName(c.accepter) << ": the line's speed is " << c.what;
    }
}
