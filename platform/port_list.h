// The serial ports this machine has, for the user to pick one. One implementation per OS:
// sysfs on Linux (port_list_posix.cpp), SetupAPI and the registry on Windows.
#pragma once

#include <string>
#include <vector>

struct PortInfo {
    std::string name;          // what --port takes: /dev/ttyUSB0, COM7
    std::string usbId;         // "0403:6001" (vendor:product, hexadecimal), or empty
    std::string manufacturer;  // UTF-8, as the device or its driver names itself; may be empty
    std::string product;
    std::string serialNumber;
    std::string stableName;    // a name that survives replugging (/dev/serial/by-id/...), or empty
    bool systemConsole;        // the port is the system console
};

// The ports in natural order of their names. root is prepended to every /sys and /dev path
// read ("" for this machine), so a test can give a fixture tree. Windows ignores it.
std::vector<PortInfo> ListSerialPorts(const char* root);

// True when the terminal named ttyName (ttyS0) is one of the system's active consoles, read
// from <root>/sys/class/tty/console/active. Always false where there is no such list.
bool IsSystemConsole(const char* root, const char* ttyName);

// POSIX: the device of port n when TRIVELON_COM<n> is not set: /dev/ttyS<n-1>, or an empty
// name when that terminal is an active system console (on many servers and virtual machines
// ttyS0 is), so that the port is never opened unless the user names it.
void DefaultSerialDevice(const char* root, int portNumber, char* name, int size);
