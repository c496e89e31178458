// The serial ports from SetupAPI's Ports class (with the maker, the name and the USB ids of
// each), or, where that lists none, from the registry's SERIALCOMM map of port names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "platform/port_list.h"

namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}: the Ports (COM and LPT) device setup class.
const GUID PORTS_CLASS = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

constexpr int TEXT_LIMIT = 512;

// UTF-8 needs at most three bytes for each UTF-16 unit, so TEXT_LIMIT units always fit. With
// length -1 the terminator is converted too. When the text does not fit or fails to convert, n is
// 0 and the result is empty.
std::string ToUtf8(const wchar_t* text) {
    char bytes[TEXT_LIMIT * 3];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    return n > 0 ? std::string(bytes) : std::string();
}

std::string DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t text[TEXT_LIMIT] = {};
    // The size passed is one wchar_t short of the zeroed buffer, so the last element always stays
    // a terminator even when the property fills the rest.
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr))
        return {};
    return ToUtf8(text);
}

// The hexadecimal digits that follow key ("VID_") in a hardware id, or empty.
std::string IdAfter(const std::string& hardwareId, const char* key) {
    // Example: "USB\VID_0403&PID_6001" with "VID_" gives "0403". Fewer than four characters after
    // the key give an empty string.
    const size_t at = hardwareId.find(key);
    if (at == std::string::npos) return {};
    const std::string digits = hardwareId.substr(at + std::char_traits<char>::length(key), 4);
    return digits.size() == 4 ? digits : std::string();
}

std::string Lower(std::string text) {
    // Only ASCII letters are lowered, so "0403:6001" keeps one spelling whatever case the hardware
    // id uses.
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// "COM" alone is refused: PortNumber reads the number from the fourth character on.
bool IsComName(const std::string& name) { return name.size() > 3 && name.compare(0, 3, "COM") == 0; }

void ListFromSetupApi(std::vector<PortInfo>& ports) {
    HDEVINFO devices = SetupDiGetClassDevsW(&PORTS_CLASS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        // This call reports failure as INVALID_HANDLE_VALUE, not nullptr.
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t portName[TEXT_LIMIT] = {};
        // As in DeviceProperty, one wchar_t is kept back so the name stays terminated.
        DWORD size = sizeof portName - sizeof(wchar_t);
        const LSTATUS status =
            RegQueryValueExW(key, L"PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(portName), &size);
        RegCloseKey(key);
        PortInfo info{};
        info.name = status == ERROR_SUCCESS ? ToUtf8(portName) : std::string();
        if (!IsComName(info.name)) continue;  // printer ports share the class
        info.manufacturer = DeviceProperty(devices, device, SPDRP_MFG);
        info.product = DeviceProperty(devices, device, SPDRP_FRIENDLYNAME);
        const std::string hardwareId = DeviceProperty(devices, device, SPDRP_HARDWAREID);
        const std::string vendor = IdAfter(hardwareId, "VID_"), product = IdAfter(hardwareId, "PID_");
        if (!vendor.empty() && !product.empty()) info.usbId = Lower(vendor) + ":" + Lower(product);
        // A USB device's instance id ends in its serial number, where it has one: USB\VID_...\A50285BI.
        wchar_t instance[TEXT_LIMIT] = {};
        // Only devices with USB ids are asked for their instance id; TEXT_LIMIT - 1 keeps room for
        // the terminator.
        if (!info.usbId.empty() && SetupDiGetDeviceInstanceIdW(devices, &device, instance, TEXT_LIMIT - 1, nullptr)) {
            const std::string id = ToUtf8(instance);
            const size_t slash = id.find_last_of('\\');
            // The part after the last backslash becomes the serial number only when it holds no
            // '&'.
            if (slash != std::string::npos && id.find('&', slash) == std::string::npos) info.serialNumber = id.substr(slash + 1);
        }
        ports.push_back(info);
    }
    // The device list is freed only after every device has been read.
    SetupDiDestroyDeviceInfoList(devices);
}

// The registry map gives port names only, with no maker, product, ids or serial number.
void ListFromRegistry(std::vector<PortInfo>& ports) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[TEXT_LIMIT];
        DWORD nameLength = TEXT_LIMIT;
        wchar_t data[TEXT_LIMIT] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                             reinterpret_cast<BYTE*>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        // A value that fails to read, or is not a string, is skipped without ending the loop.
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        PortInfo info{};
        info.name = ToUtf8(data);
        if (IsComName(info.name)) ports.push_back(info);
    }
    RegCloseKey(key);
}

// Example: "COM7" gives 7 and "COM12" gives 12, so COM7 sorts before COM12. A name with no digits
// after "COM" gives 0 and sorts first.
int PortNumber(const std::string& name) { return std::atoi(name.c_str() + 3); }

}  // namespace

std::vector<PortInfo> ListSerialPorts(const char* /*root: only the machine's own registry*/) {
    std::vector<PortInfo> ports;
    ListFromSetupApi(ports);
    // The registry is read only when SetupAPI lists no ports, so the two lists are never merged.
    if (ports.empty()) ListFromRegistry(ports);
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return PortNumber(a.name) < PortNumber(b.name); });
    return ports;
}

// Both arguments are ignored, and the answer is always false.
bool IsSystemConsole(const char* /*root*/, const char* /*ttyName*/) {
    return false;  // Windows has no serial system console
}
