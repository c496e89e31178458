// The simulator's reading of whatever arrives on its line, and its answers.
#include <cstddef>
#include <cstdint>

#include "sim/instrument.h"

// The model is set up once and kept across runs, with every entry of `answers` switched on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static InstrumentModel model;
    static bool ready = false;
    if (!ready) {
        InitModel(model);
        for (bool& answers : model.answers) answers = true;
        ready = true;
    }
    int offset = 0;
    const int count = static_cast<int>(size);
    static Request request;
    static unsigned char reply[SIM_MAX_JUNK + SIM_MAX_FRAME];
    // Requests are parsed one after another. NeedMore stops at an incomplete tail. Any other
    // result must consume between 1 byte and what remains, so `offset` strictly grows and the loop
    // always ends.
    while (offset < count) {
        int used = 0;
        const ParseResult result = ParseRequest(data + offset, count - offset, request, used);
        if (result == ParseResult::NeedMore) break;
        if (used <= 0 || used > count - offset) __builtin_trap();
        if (result == ParseResult::Complete) {
            // Only a complete request is answered, and the reply must fit its buffer.
            const int n = ReplyTo(model, request, reply);
            if (n < 0 || n > static_cast<int>(sizeof reply)) __builtin_trap();
        }
        offset += used;
    }
    return 0;
}
