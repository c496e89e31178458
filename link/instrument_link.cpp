#include "link/instrument_link.h"

#include <cstdio>
#include <cstring>

#include "port/port.h"
#include "timing/deadline.h"

static_assert(LINK_STALE_KEPT == PORT_FIRST_KEPT, "the stale bytes kept are the port's");

Reading LastReading = {};

InstrumentLink::InstrumentLink()
    : bufferSize(LINK_BUFFER_SIZE), txLength(0), rxLength(0), portNumber(0), portName(), replyWindowMs(0),
      headWindowMs(0), seeLateBytes(false), staleCount(0), staleFirst(), rxArrived(0), requestStartUs(0), requestSentUs(0),
      wholeWindowMs(0), readEndUs(0), lineUnwatched(false), tailPossible(false) {
    // All of each buffer, so no byte of an earlier frame can ever count in a later one.
    std::memset(txFrame, 0, sizeof txFrame);
    std::memset(txData, 0, sizeof txData);
    std::memset(rxFrame, 0, sizeof rxFrame);
}

namespace {

// Opens the link's port with its settings.
bool OpenPort(const InstrumentLink& link, Port& port) {
    char deviceName[SERIAL_DEVICE_NAME_SIZE];
    if (link.portName[0] != '\0')
        std::snprintf(deviceName, sizeof deviceName, "%s", link.portName);
    else
        SerialDeviceName(link.portNumber, deviceName, sizeof deviceName);
    const PortSettings settings{LINK_FRAME_CAPACITY, link.replyWindowMs, link.headWindowMs, link.seeLateBytes};
    return PortOpen(port, deviceName, settings);
}

}  // namespace

int InstrumentLink::Exchange(int address, int operation, int z, int r, int dataLength) {
    return Exchange(address, operation, z, r, dataLength, LastReading);
}

int InstrumentLink::Exchange(int address, int operation, int z, int r, int dataLength, Reading& reading) {
    reading.textReady = 0;
    reading.valueReady = 0;

    if (dataLength < 0) dataLength = 0;
    if (dataLength > bufferSize) dataLength = bufferSize;
    txLength = BuildFrame(txFrame, address, operation, z, r, txData, dataLength);

    staleCount = 0;
    rxArrived = 0;
    lineUnwatched = false;
    requestStartUs = requestSentUs = readEndUs = SteadyMicros();
    Port port;
    if (!OpenPort(*this, port)) return RESULT_PORT_ERROR;  // nothing sent; rxFrame keeps the last reply
    lineUnwatched = PortRemade(port);

    staleCount = PortDiscardInput(port, tailPossible, staleFirst);
    requestStartUs = SteadyMicros();
    std::memset(rxFrame, 0, sizeof rxFrame);
    rxLength = 0;

    // Bytes that never arrive stay 0, and the frame checks judge the reply on its contents;
    // the counts only tell whether anything came, and whether the rest may still come. The
    // first byte may have a shorter window than the rest: once it came, someone answered.
    PortWrite(port, txFrame, txLength);
    requestSentUs = SteadyMicros();
    wholeWindowMs = PortWindowMs(port);
    const int headRead = PortReadHead(port, rxFrame, FRAME_HEAD_SIZE);
    const int lengthField = FrameLengthField(rxFrame);
    const bool bodyWanted = lengthField > 0 && lengthField < bufferSize;
    const int bodyRead = bodyWanted ? PortRead(port, rxFrame + FRAME_HEAD_SIZE, lengthField) : 0;
    rxArrived = headRead + bodyRead;
    readEndUs = SteadyMicros();
    const bool lost = PortLost(port);
    PortClose(port);

    // A port that ended before any byte of the reply came (a device server's connection closed
    // or reset, found in the discard, the wait for quiet, the write or the read) is a port
    // error, wherever in the exchange it was found; one that ended after some bytes came leaves
    // them to be judged, as on a serial line.
    if (headRead == 0 && lost) {
        tailPossible = false;
        return RESULT_PORT_ERROR;
    }
    const int result = JudgeReply(rxFrame, address, z, r, reading, rxLength);
    // Nothing at all (a silent address) leaves nothing behind. A read that ended short of the
    // length field (the window or a gap over the limit ended it), a length field beyond the
    // buffer (its body is never read) or a frame judged bad (its real length unknown) may have
    // the rest of a reply still coming.
    const bool cutShort = headRead < FRAME_HEAD_SIZE || (bodyWanted && bodyRead < lengthField);
    tailPossible = headRead > 0 && (cutShort || result == RESULT_NO_REPLY || result == RESULT_BAD_FRAME);
    return result;
}

int InstrumentLink::Listen(int ms) {
    staleCount = 0;
    rxArrived = 0;
    Port port;
    readEndUs = SteadyMicros();
    if (!OpenPort(*this, port)) return -1;
    lineUnwatched = PortRemade(port);
    staleCount = PortListen(port, ms, staleFirst);
    readEndUs = SteadyMicros();
    const bool lost = PortLost(port) || lineUnwatched;
    PortClose(port);
    tailPossible = false;  // what came was dropped until the line was quiet
    return lost ? -1 : staleCount;
}

void InstrumentLink::ClosePort() { PortCloseKept(); }

int JudgeReply(const unsigned char* frame, int address, int z, int r, Reading& reading, int& frameLength) {
    const int lengthField = FrameLengthField(frame);
    frameLength = 0;
    if (lengthField == 0) return RESULT_NO_REPLY;
    if (lengthField >= LINK_BUFFER_SIZE) {
        frameLength = FRAME_HEAD_SIZE;  // the body of such a reply is never read
        return RESULT_BAD_FRAME;
    }
    frameLength = lengthField + FRAME_HEAD_SIZE;
    const int result = CheckReply(frame, lengthField, address, z, r);
    if (result == RESULT_OK && frame[4] != OP_ERROR_REPLY) DecodeReply(frame, lengthField, z, r, reading);
    return result;
}
