// The faults of a reply that do not depend on time, and what the user sees of each: shared by
// the fault tests and the replay tests (a replayed reply takes the faults as the model's does).
#pragma once

#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace e2e {

inline const char* const kNoReply = " - нет связи";
inline const char* const kBadFrame = " - ошибка пакета\u00A0";
inline const char* const kPortError = " - ошибка COM порта\u00A0";
inline const char* const kNotReady = " - данные не готовы.  Например, при запросе pX/pH прибор не градуирован.";

// The dialogue with the tests' instrument at address 1: found after one dot, then its rows.
inline const std::string kFoundAt1 = kSearch + "." + Found(1);
inline const std::string kNameRow =
    kNameCaption + Frames(Request(1, 0, 0), Reply(1, 0x10, 0, 0, kName)) + TextData("pH-150");
inline const std::string kEmfRow =
    kEmfCaption + Frames(Request(1, 0x10, 0x10), Reply(1, 0x10, 0x10, 0x10, kEmf)) + FloatData("25.");
inline const std::string kPxRow =
    kPxCaption + Frames(Request(1, 0x10, 0x30), Reply(1, 0x10, 0x10, 0x30, kPx)) + FloatData("7.3000002");
inline const std::string kTemperatureRow = kTemperatureCaption +
                                           Frames(Request(1, 0xA0, 0x20), Reply(1, 0x10, 0xA0, 0x20, kTemperature)) +
                                           FloatData("5.0000001e-002");

struct FaultCase {
    const char* what;
    std::vector<std::string> faults;
    std::string rows;              // what follows the found message, up to the prompt
    std::string networkRows = {};  // the same over a network, where it differs (no gap rule there)
};

// The tests' instrument at address 1 with the case's faults.
inline std::vector<std::string> FaultOptions(const FaultCase& c) {
    std::vector<std::string> options = Options({"--address", "1"});
    options.insert(options.end(), c.faults.begin(), c.faults.end());
    return options;
}

inline const std::vector<FaultCase> kRepliesGoneWrong = {
    {"junk bytes before the frame", {"--fault-param", "10,10", "--junk", "4142"},
     kNameRow + kEmfCaption + ErrorLine(257, kBadFrame) + kPxRow + kTemperatureRow},
    {"length field 0", {"--fault-param", "10,10", "--length", "0"},
     kNameRow + kEmfCaption + ErrorLine(256, kNoReply) + kPxRow + kTemperatureRow},
    {"length field 1024", {"--fault-param", "10,10", "--length", "1024"},
     kNameRow + kEmfCaption + ErrorLine(257, kBadFrame) + kPxRow + kTemperatureRow},
    {"length field 65535", {"--fault-param", "10,10", "--length", "65535"},
     kNameRow + kEmfCaption + ErrorLine(257, kBadFrame) + kPxRow + kTemperatureRow},
    {"wrong address", {"--fault-param", "10,30", "--corrupt", "address"},
     kNameRow + kEmfRow + kPxCaption + ErrorLine(257, kBadFrame) + kTemperatureRow},
    {"wrong R", {"--fault-param", "10,30", "--corrupt", "r"},
     kNameRow + kEmfRow + kPxCaption + ErrorLine(257, kBadFrame) + kTemperatureRow},
    {"short body", {"--fault-param", "10,30", "--short", "3"},
     kNameRow + kEmfRow + kPxCaption + ErrorLine(257, kBadFrame) + kTemperatureRow},
};

// The longest reply the program reads: a name of 1019 bytes (21h to 7Eh over and over),
// length field 1023.
inline FaultCase LongestReply() {
    Bytes name;
    std::string hex;
    char two[3];
    for (int i = 0; i < 1019; ++i) {
        name.push_back(static_cast<unsigned char>(0x21 + i % 94));
        std::snprintf(two, sizeof two, "%02X", name.back());
        hex += two;
    }
    Bytes reply{0x00, 0x01, 0xFF, 0x03, 0x10, 0x00, 0x00};
    reply.insert(reply.end(), name.begin(), name.end());
    reply = WithChecksum(reply);
    const std::string nameRow =
        kNameCaption + Frames(Request(1, 0, 0), reply) + TextData(std::string(name.begin(), name.end()));
    return {"the longest reply", {"--name-hex", hex}, nameRow + kEmfRow + kPxRow + kTemperatureRow};
}

}  // namespace e2e
