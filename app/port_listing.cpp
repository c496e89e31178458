/*
 * Prints one line per serial port: its name, then each detail that is known, then a mark for the
 * system console.
 */
#include "app/port_listing.h"

#include "console/console_text.h"
#include "console/output.h"
#include "console/texts.h"
#include "platform/port_list.h"

namespace {

// Starts the next detail of a line: ": " after the name, ", " between details.
void NextDetail(bool& first) {
    // The first detail after the name gets ": " and each later one ", ", so a port with a USB id
    // and a product prints as "name: USB id, product".
    Output(first ? ": " : ", ", 2);
    first = false;
}

void PrintDetail(bool& first, const char* caption, const std::string& value) {
    // An empty value prints nothing and leaves first unchanged, so the next detail still gets ":
    // ".
    if (value.empty()) return;
    NextDetail(first);
    if (caption != nullptr) PrintConsoleText(caption);
    PrintUtf8Text(value.c_str());
}

}  // namespace

int PrintPortList(const char* root) {
    const std::vector<PortInfo> ports = ListSerialPorts(root);
    // With no ports, only the no-ports text is printed and the result is 0.
    if (ports.empty()) PrintConsoleText(TEXT_NO_PORTS.c_str());
    for (const PortInfo& port : ports) {
        PrintUtf8Text(port.name.c_str());
        // Reset for each port, so every line starts its details with ": ".
        bool first = true;
        PrintDetail(first, "USB ", port.usbId);
        PrintDetail(first, nullptr, port.manufacturer);
        PrintDetail(first, nullptr, port.product);
        PrintDetail(first, TEXT_PORT_SERIAL_NUMBER.c_str(), port.serialNumber);
        PrintDetail(first, TEXT_PORT_STABLE_NAME.c_str(), port.stableName);
        if (port.systemConsole) {
            NextDetail(first);
            PrintConsoleText(TEXT_PORT_CONSOLE.c_str());
        }
        Output("\r\n", 2);
    }
    return static_cast<int>(ports.size());
}
