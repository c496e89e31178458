// The Linux port listing and the default port, against a small sysfs and /dev tree built
// for each test: no test reads the machine's own /sys or opens a device.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/port_listing.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"
#include "tests/capture.h"
#include "tests/cp866.h"

namespace {

// Each instance is one sysfs and /dev tree under a fresh temporary directory, and Root() is what
// the listing functions take in place of "/". Every path given to Directory, File and Link is
// appended to root_. The destructor removes the whole tree, so copying is deleted to keep two
// objects from removing one directory.
class FixtureTree {
public:
    FixtureTree() {
        std::string pattern = testing::TempDir() + "trivelon-sysfs-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so on success pattern holds the created path; on
        // failure root_ stays empty, the EXPECT reports it and the test goes on.
        root_ = mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
        EXPECT_FALSE(root_.empty());
    }
    ~FixtureTree() { std::system(("rm -rf '" + root_ + "'").c_str()); }
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const char* Root() const { return root_.c_str(); }

    // Works like mkdir -p, creating each prefix that ends before a '/'; errors from directories
    // that already exist are ignored. Starting at 1 skips the leading slash. For "/sys/class/tty"
    // it makes "/sys", then "/sys/class", then, when find returns npos, the whole path, and the
    // loop ends.
    void Directory(const std::string& path) {
        std::string partial;
        for (size_t at = 1; at != std::string::npos;) {
            at = path.find('/', at + 1);
            partial = root_ + path.substr(0, at);
            mkdir(partial.c_str(), 0755);
        }
    }
    void File(const std::string& path, const std::string& text) {
        Directory(path.substr(0, path.find_last_of('/')));
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the next call.
        std::ofstream(root_ + path) << text;
    }
    void Link(const std::string& path, const std::string& target) {
        Directory(path.substr(0, path.find_last_of('/')));
        // An ASSERT in a helper returns only from the helper, so the test itself continues after
        // reporting.
        ASSERT_EQ(0, symlink(target.c_str(), (root_ + path).c_str())) << path;
    }

    // A terminal in /sys/class/tty whose device is the directory `device` under /sys/devices.
    void Tty(const std::string& name, const std::string& device) {
        Directory("/sys/devices/" + device);
        Directory("/sys/class/tty/" + name);
        // The target is relative: from /sys/class/tty/<name>, three ".." steps reach the fixture's
        // own /sys, so the link resolves inside the tree and never in the machine's /sys.
        Link("/sys/class/tty/" + name + "/device", "../../../devices/" + device);
    }

    // A USB adapter: the ids one level above its interface, the tty below the interface.
    void UsbAdapter(const std::string& tty, const std::string& usbDevice) {
        const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + usbDevice;
        File(usb + "/idVendor", "0403\n");
        File(usb + "/idProduct", "6001\n");
        File(usb + "/manufacturer", "FTDI\n");
        File(usb + "/product", "FT232R USB UART\n");
        File(usb + "/serial", "A50285BI\n");
        // The tty sits directly under the interface "1-2:1.0", two levels below the directory that
        // holds the ids and strings the test expects.
        Tty(tty, "pci0000:00/0000:00:14.0/usb1/" + usbDevice + "/" + usbDevice + ":1.0/" + tty);
    }

private:
    std::string root_;
};

// A machine with an on-board UART (the console), a legacy port with no UART, a virtual
// terminal, an FTDI adapter with its by-id link, a CDC device without a serial number,
// and ttyS10 to be sorted after ttyS2.
void BuildMachine(FixtureTree& tree) {
    tree.Tty("ttyS0", "platform/serial8250/tty/ttyS0");
    tree.File("/sys/class/tty/ttyS0/type", "4\n");
    tree.Tty("ttyS1", "platform/serial8250/tty/ttyS1");
    // Type "0" is what the expected list treats as a port with no UART, so ttyS1 is left out.
    tree.File("/sys/class/tty/ttyS1/type", "0\n");
    tree.Tty("ttyS2", "pnp0/00:05/tty/ttyS2");
    tree.File("/sys/class/tty/ttyS2/type", "4\n");
    tree.Tty("ttyS10", "pci0000:00/0000:00:16.3/tty/ttyS10");
    tree.File("/sys/class/tty/ttyS10/type", "4\n");
    // A tty with no device link, which is expected to be dropped.
    tree.Directory("/sys/class/tty/tty0");
    tree.UsbAdapter("ttyUSB0", "1-2");
    // No serial or manufacturer file: the printed line shows only the id and the product.
    tree.Tty("ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0");
    tree.File("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/idVendor", "2341\n");
    tree.File("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/idProduct", "0043\n");
    tree.File("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/product", "Прибор\n");
    // ttyS0 is named here, so it is the one port flagged as the system console.
    tree.File("/sys/class/tty/console/active", "tty0 ttyS0\n");
    // Relative to /dev/serial/by-id, the link points at /dev/ttyUSB0 in the tree; its own path
    // becomes the port's stableName.
    tree.Link("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
}

TEST(PortList, EveryRealPortWithWhatIsKnownOfIt) {
    FixtureTree tree;
    BuildMachine(tree);
    const std::vector<PortInfo> ports = ListSerialPorts(tree.Root());
    std::vector<std::string> names;
    for (const PortInfo& port : ports) names.push_back(port.name);
    EXPECT_EQ((std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}),
              names)
        << "ttyS1 has no UART behind it and tty0 no device; ttyS2 sorts before ttyS10";
    // Checked before indexing, so a shorter list stops the test rather than reading past the end.
    ASSERT_EQ(5u, ports.size());
    // In sorted order: 0 is ttyACM0, 1 ttyS0, 2 ttyS2 and 4 ttyUSB0.
    const PortInfo& usb = ports[4];
    EXPECT_EQ("0403:6001", usb.usbId);
    EXPECT_EQ("FTDI", usb.manufacturer);
    EXPECT_EQ("FT232R USB UART", usb.product);
    EXPECT_EQ("A50285BI", usb.serialNumber);
    EXPECT_EQ("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", usb.stableName);
    EXPECT_FALSE(usb.systemConsole);
    EXPECT_TRUE(ports[1].systemConsole);
    EXPECT_TRUE(ports[1].usbId.empty());
    EXPECT_FALSE(ports[2].systemConsole);
    EXPECT_EQ("2341:0043", ports[0].usbId);
    EXPECT_TRUE(ports[0].serialNumber.empty());
}

TEST(PortList, OneLinePerPortInCodePage866) {
    FixtureTree tree;
    BuildMachine(tree);
    CapturedOutput out;
    // The return value is the number of ports printed. Each line ends in CR LF and is compared
    // after conversion to code page 866; ttyS2 and ttyS10 have nothing known beyond their name.
    EXPECT_EQ(5, PrintPortList(tree.Root()));
    EXPECT_EQ(Cp866("/dev/ttyACM0: USB 2341:0043, Прибор\r\n"
                    "/dev/ttyS0: системная консоль\r\n"
                    "/dev/ttyS2\r\n"
                    "/dev/ttyS10\r\n"
                    "/dev/ttyUSB0: USB 0403:6001, FTDI, FT232R USB UART, серийный номер A50285BI, постоянное имя "
                    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\r\n"),
              out.Text());
}

TEST(PortList, NoPortsIsSaidInOneLine) {
    FixtureTree tree;
    tree.Directory("/sys/class/tty/tty0");
    CapturedOutput out;
    EXPECT_EQ(0, PrintPortList(tree.Root()));
    EXPECT_EQ(Cp866("Последовательные порты не найдены\r\n"), out.Text());
}

TEST(PortList, NamesFromTheDeviceCannotReachTheTerminalAsControls) {
    FixtureTree tree;
    tree.UsbAdapter("ttyUSB0", "1-2");
    // ESC, BEL and the byte FF are expected to come out as '?' each, and the comma after them
    // starts the serial number field.
    tree.File("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/product", "Evil\x1b]0;owned\x07 \xff\n");
    CapturedOutput out;
    PrintPortList(tree.Root());
    EXPECT_NE(std::string::npos, out.Text().find("Evil?]0;owned? ?,")) << out.Text();
}

TEST(DefaultPort, TheSystemConsoleIsNeverTheDefault) {
    struct Case {
        const char* consoles;  // nullptr: no console list at all
        int port;
        const char* device;
    };
    // Port n maps to /dev/ttyS(n-1), and the result is empty when that device is in the console
    // list. "ttyS10" must not be taken as ttyS1, and no /dev node exists in the tree, so the
    // default does not depend on one.
    const Case cases[] = {
        {"tty0 ttyS0\n", 1, ""},
        {"ttyS0\n", 1, ""},
        {"tty0 ttyS0\n", 2, "/dev/ttyS1"},
        {"ttyS1\n", 1, "/dev/ttyS0"},
        {"tty0\n", 1, "/dev/ttyS0"},
        {"ttyS10\n", 2, "/dev/ttyS1"},
        {nullptr, 1, "/dev/ttyS0"},
    };
    for (const Case& c : cases) {
        FixtureTree tree;
        tree.Directory("/sys/class/tty");
        if (c.consoles != nullptr) tree.File("/sys/class/tty/console/active", c.consoles);
        char name[SERIAL_DEVICE_NAME_SIZE];
        DefaultSerialDevice(tree.Root(), c.port, name, sizeof name);
        EXPECT_STREQ(c.device, name) << (c.consoles ? c.consoles : "(no list)") << " port " << c.port;
    }
}

}  // namespace
