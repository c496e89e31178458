/*
 * Plays the instrument on the far end of the serial link: it cuts request frames out of a byte
 * stream, answers them from an InstrumentModel, and can damage the answer on purpose. ParseRequest
 * reports how many bytes it consumed, so the caller can drop them and call again on the rest.
 * ReplyTo picks the reply's operation and data from the model: a read's value, an error code from
 * the model's rules, or a bad-parameter error. It then hands the built frame to WithFaults, which
 * may put junk in front and flip, rewrite, pad or cut its bytes.
 */
#include "sim/instrument.h"

#include <cmath>
#include <cstring>

#include "link/frame.h"
#include "link/result.h"

// Garbage always consumes exactly one byte, so the stream resynchronises byte by byte until a
// frame parses; NeedMore consumes nothing. A length field of FRAME_LENGTH_MIN is a frame of
// FRAME_HEAD_SIZE + FRAME_LENGTH_MIN bytes with no data.
ParseResult ParseRequest(const unsigned char* bytes, int count, Request& request, int& used) {
    used = 0;
    if (count <= 0) return ParseResult::NeedMore;
    if (bytes[0] != 0) {
        used = 1;
        return ParseResult::Garbage;
    }
    if (count < FRAME_HEAD_SIZE) return ParseResult::NeedMore;
    const int lengthField = FrameLengthField(bytes);
    // The upper bound keeps dataLength between 0 and SIM_MAX_DATA for the copy into request.data
    // below.
    if (lengthField < FRAME_LENGTH_MIN || lengthField > SIM_MAX_DATA + FRAME_LENGTH_MIN) {
        used = 1;
        return ParseResult::Garbage;
    }
    const int frameLength = lengthField + FRAME_HEAD_SIZE;
    if (count < frameLength) return ParseResult::NeedMore;
    // The checksum covers every byte of the frame but the last and must equal the last.
    if (FrameChecksum(bytes, frameLength - 1) != bytes[frameLength - 1]) {
        used = 1;
        return ParseResult::Garbage;
    }
    request.address = bytes[1];
    request.operation = bytes[4];
    request.z = bytes[5];
    request.r = bytes[6];
    request.dataLength = lengthField - FRAME_LENGTH_MIN;
    std::memcpy(request.data, bytes + FRAME_DATA_OFFSET, static_cast<size_t>(request.dataLength));
    used = frameLength;
    return ParseResult::Complete;
}

// Copying the float's bytes into an integer reinterprets them without undefined behaviour.
std::uint32_t SingleBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void InitModel(InstrumentModel& model) {
    std::memset(&model, 0, sizeof model);
    model.answers[1] = true;
    static const unsigned char kName[] = {0x92, 0x90, 0x88, 0x82, 0x85, 0x8B, 0x8E, 0x8D, '-', '1'};  // ТРИВЕЛОН-1
    std::memcpy(model.name, kName, sizeof kName);
    model.nameLength = sizeof kName;
    model.emfBits = SingleBits(123.45f);
    model.pxBits = SingleBits(7.3f);
    model.temperatureBits = SingleBits(25.0f);
    model.faultAddress = -1;
    model.faultZ = -1;
    model.faultR = -1;
    model.lengthField = -1;
    model.hangUpAfter = -1;
    model.wander = false;
    // A negative per-address turnaround means that address takes turnaroundDefaultMs (see
    // Turnaround).
    for (int& ms : model.turnaroundMs) ms = -1;
    model.turnaroundDefaultMs = 0;
}

int Turnaround(const InstrumentModel& model, int address) {
    // Masking to the low byte keeps the index within 0..255 for any address.
    const int own = model.turnaroundMs[address & 0xFF];
    return own >= 0 ? own : model.turnaroundDefaultMs;
}

// The drift is two sines with periods of 240 and 23 steps, together at most 2.6% of the value; the
// address shifts their phase so instruments differ. At step 0 with address 0 the drift is 0 and
// the value comes back unchanged.
float Wandered(float value, int address, long step) {
    const double t = static_cast<double>(step);
    const double phase = address * 1.3;
    const double drift = 0.02 * std::sin(2 * 3.14159265358979 * t / 240 + phase) +
                         0.006 * std::sin(2 * 3.14159265358979 * t / 23 + 2 * phase);
    return static_cast<float>(value * (1 + drift));
}

// A negative filter matches anything; all three filters must match for the fault to apply.
bool FaultApplies(const InstrumentModel& model, const Request& request) {
    return (model.faultAddress < 0 || model.faultAddress == request.address) &&
           (model.faultZ < 0 || model.faultZ == request.z) && (model.faultR < 0 || model.faultR == request.r);
}

namespace {

// The first matching rule wins; z and r must match exactly, while a negative rule address matches
// any address.
int ErrorCodeFor(const InstrumentModel& model, const Request& request) {
    for (int i = 0; i < model.errorCount; ++i) {
        const ErrorRule& rule = model.errors[i];
        if ((rule.address < 0 || rule.address == request.address) && rule.z == request.z && rule.r == request.r)
            return rule.code;
    }
    return -1;
}

// The data of a normal reply to a read, or -1 when the instrument has no such parameter.
int ReadData(const InstrumentModel& model, const Request& request, unsigned char* data, long step) {
    if (request.z == 0x00 && request.r == 0x00) {
        std::memcpy(data, model.name, static_cast<size_t>(model.nameLength));
        return model.nameLength;
    }
    std::uint32_t bits;
    if (request.z == 0x10 && request.r == 0x10) bits = model.emfBits;
    else if (request.z == 0x10 && request.r == 0x30) bits = model.pxBits;
    else if (request.z == 0xA0 && request.r == 0x20) bits = model.temperatureBits;
    else return -1;
    if (model.wander) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        bits = SingleBits(Wandered(value, request.address, step));
    }
    // The value's bits go out least significant byte first.
    for (int i = 0; i < 4; ++i) data[i] = static_cast<unsigned char>(bits >> (8 * i));
    data[4] = 0;  // the byte after the value, not interpreted by the reader
    return 5;
}

}  // namespace

int ReplyTo(const InstrumentModel& model, const Request& request, unsigned char* out, long step) {
    // Zero bytes: an address the model does not answer stays silent.
    if (!model.answers[request.address & 0xFF]) return 0;

    unsigned char data[SIM_MAX_DATA];
    int operation = request.operation;
    // Only reads get data; any other operation, or a read of an unknown parameter, becomes
    // INSTR_BAD_PARAMETER unless an error rule gives a code first.
    int dataLength = request.operation == OP_READ ? ReadData(model, request, data, step) : -1;
    int code = ErrorCodeFor(model, request);
    if (code < 0 && dataLength < 0) code = INSTR_BAD_PARAMETER;
    if (code >= 0) {
        operation = OP_ERROR_REPLY;
        data[0] = static_cast<unsigned char>(code);
        dataLength = 1;
    }

    unsigned char frame[SIM_MAX_FRAME];
    const int length = BuildFrame(frame, request.address, operation, request.z, request.r, data, dataLength);
    return WithFaults(model, request, frame, length, out);
}

int WithFaults(const InstrumentModel& model, const Request& request, const unsigned char* reply, int length,
               unsigned char* out) {
    // The junk goes in front and the reply is copied after it, so every field index below is
    // relative to the reply.
    const bool faulty = FaultApplies(model, request);
    int n = 0;
    if (faulty) {
        std::memcpy(out, model.junk, static_cast<size_t>(model.junkLength));
        n = model.junkLength;
    }
    unsigned char* frame = out + n;
    if (length > 0) std::memcpy(frame, reply, static_cast<size_t>(length));
    if (faulty) {
        // A replayed reply may be shorter than a frame: only the fields it has are touched.
        const auto flip = [frame, length](int at, unsigned char bits) {
            if (at >= 0 && at < length) frame[at] ^= bits;
        };
        switch (model.corrupt) {
            case Corruption::Checksum: flip(length - 1, 0x5A); break;
            case Corruption::Address: flip(1, 0x01); break;
            case Corruption::Z: flip(5, 0x01); break;
            case Corruption::R: flip(6, 0x01); break;
            case Corruption::None: break;
        }
        // An overriding length field is written low byte first into bytes 2 and 3.
        if (model.lengthField >= 0) {
            if (length > 2) frame[2] = static_cast<unsigned char>(model.lengthField & 0xFF);
            if (length > 3) frame[3] = static_cast<unsigned char>((model.lengthField >> 8) & 0xFF);
        }
        if (model.fillToLength && length >= FRAME_HEAD_SIZE) {
            // The body its length field declares, as an instrument that means it would send
            // (a long tail on the line), within the largest frame.
            int declared = FrameLengthField(frame) + FRAME_HEAD_SIZE;
            if (declared > SIM_MAX_FRAME) declared = SIM_MAX_FRAME;
            for (; length < declared; ++length) frame[length] = 0x55;
        }
        // shortBy never cuts below zero: a reply of 10 bytes with shortBy 15 leaves only the junk.
        length -= model.shortBy < length ? model.shortBy : length;
    }
    return n + length;
}
