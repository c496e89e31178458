// The report over any state of the link: lengths out of range, unterminated text, any value.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/output.h"
#include "console/report.h"
#include "link/instrument_link.h"

namespace {
// Drops all report text; a negative count traps at once.
void Discard(void*, const char*, int count) {
    if (count < 0) __builtin_trap();
}

// Reads the next int in native byte order. When fewer than sizeof(int) bytes remain, it consumes
// nothing and gives 0, so a short input leaves the later fields at zero.
int TakeInt(const std::uint8_t*& data, std::size_t& size) {
    int value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static InstrumentLink link;
    SetOutputSink(&Discard, nullptr);
    // The result and both lengths are taken raw, so any int may arrive, negative or past the
    // buffers included.
    const int result = TakeInt(data, size);
    link.txLength = TakeInt(data, size);
    link.rxLength = TakeInt(data, size);
    // Only the low bit is kept, so each ready flag is 0 or 1.
    LastReading.textReady = TakeInt(data, size) & 1;
    LastReading.valueReady = TakeInt(data, size) & 1;
    double value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    LastReading.value = value;
    std::memset(LastReading.text, 'x', sizeof LastReading.text);  // no terminator unless the input has one
    std::memcpy(LastReading.text, data, size < sizeof LastReading.text ? size : sizeof LastReading.text);
    // The same leftover bytes that fill the text also fill the received frame.
    std::memcpy(link.rxFrame, data, size < sizeof link.rxFrame ? size : sizeof link.rxFrame);
    PrintReport(link, result);
    return 0;
}
