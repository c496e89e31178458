// Any bytes off the line, judged and reported as the program would: the reply check and
// decoding, then the report of the result.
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first three bytes are the address, Z and R; the rest stands for the received frame.
    if (size < 3) return 0;
    static InstrumentLink link;
    SetOutputSink(&Discard, nullptr);
    const int address = data[0], z = data[1], r = data[2];
    data += 3;
    size -= 3;
    // The request as the program would build it: a read of Z and R at that address, with no data
    // bytes.
    link.txLength = BuildFrame(link.txFrame, address, OP_READ, z, r, link.txData, 0);
    // Zero-filling means bytes past the input read as 0; input longer than the buffer is cut at
    // its size.
    std::memset(link.rxFrame, 0, sizeof link.rxFrame);
    std::memcpy(link.rxFrame, data, size < sizeof link.rxFrame ? size : sizeof link.rxFrame);
    // LastReading is shared between runs, so its ready flags are cleared first; that way only what
    // this JudgeReply marks is reported.
    LastReading.textReady = 0;
    LastReading.valueReady = 0;
    const int result = JudgeReply(link.rxFrame, address, z, r, LastReading, link.rxLength);
    // The decoded length must lie between 0 and the frame capacity, and the result must be a known
    // code.
    if (link.rxLength < 0 || link.rxLength > LINK_FRAME_CAPACITY) __builtin_trap();
    if (result < 0 || result > RESULT_PORT_ERROR) __builtin_trap();
    if (LastReading.textReady && std::memchr(LastReading.text, '\0', sizeof LastReading.text) == nullptr) __builtin_trap();
    PrintReport(link, result);
    return 0;
}
