// One request/response exchange with one instrument over a serial port, and the frames of
// the latest exchange for the report to show.
#pragma once

#include "link/frame.h"
#include "link/reading.h"
#include "link/result.h"
#include "platform/serial_port.h"

constexpr int LINK_BUFFER_SIZE = 1024;                    // bound on a reply's length field
constexpr int LINK_FRAME_CAPACITY = LINK_BUFFER_SIZE + 8;  // each frame buffer; also the serial queue size
constexpr int LINK_STALE_KEPT = 8;                         // of the stale bytes dropped, the first ones kept

// Judges the reply in frame (a buffer of LINK_FRAME_CAPACITY bytes, zero where nothing
// arrived) to the request (address, z, r), decoding an accepted normal reply into reading.
// Returns the result code, and in frameLength the bytes of the reply in the buffer.
int JudgeReply(const unsigned char* frame, int address, int z, int r, Reading& reading, int& frameLength);

class InstrumentLink {
public:
    InstrumentLink();

    // Sends the request (address, operation, Z, R) with dataLength bytes from txData
    // (0..1024), reads the reply and decodes it into LastReading.
    // Returns 0, an instrument error code 1..255, or a RESULT_ code.
    int Exchange(int address, int operation, int z, int r, int dataLength);

    // The same, decoding into the caller's own reading instead of the program-wide one.
    int Exchange(int address, int operation, int z, int r, int dataLength, Reading& reading);

    // Watches the line for at most ms without sending anything: bytes that come are dropped
    // until the line is quiet, and counted in staleCount (the first in staleFirst). Returns
    // their number, or -1 when the port could not be opened or failed.
    int Listen(int ms);

    // Closes a serial device kept open while late bytes were to be seen (seeLateBytes); the
    // next exchange opens the port anew.
    void ClosePort();

    unsigned char txFrame[LINK_FRAME_CAPACITY];  // the request of the latest exchange
    unsigned char txData[LINK_FRAME_CAPACITY];   // data to send at offset 7 of the next request
    unsigned char rxFrame[LINK_FRAME_CAPACITY];  // the reply of the latest exchange
    int bufferSize;                              // LINK_BUFFER_SIZE, never changed
    int txLength;                                // bytes in txFrame
    int rxLength;                                // bytes of the reply in rxFrame; 0 when none came
    int portNumber;                              // serial port number, 1 for COM1
    char portName[SERIAL_DEVICE_NAME_SIZE];      // a device the user named; empty: the device of portNumber
    int replyWindowMs;                           // the window for each reply the user set; 0: the port's own
    // The window in which a reply's first byte must come, the line's (over a network the round
    // trip is added); 0: the whole window. A short one asks quickly whether anyone answers at
    // all (the scan's quick pass); once a byte came, the reply has the whole window.
    int headWindowMs;
    // Late bytes are to be seen, not dropped unseen: a device server is never asked to purge,
    // and a serial device stays open from one exchange to the next (until ClosePort).
    bool seeLateBytes;
    // What the latest exchange saw of the line besides its reply: the bytes dropped before the
    // request (a late reply to an earlier one; its head names its address), the first of them,
    // and the bytes that came within its own reads, whatever they were.
    int staleCount;
    unsigned char staleFirst[LINK_STALE_KEPT];
    int rxArrived;
    long long requestStartUs;  // on the steady clock (SteadyMicros): the discard before the latest request was over
    long long requestSentUs;   // and the request had gone: its reply's window began
    int wholeWindowMs;        // the whole window the port gave the latest reply (over a network with the round trip)
    long long readEndUs;      // the latest exchange's or look's reads were over: the line was watched until then
    // The latest exchange found a device server's connection ended and made it again: the line
    // went unwatched for a while, and a reply that came then is lost (a Listen returns -1).
    bool lineUnwatched;
    // The latest exchange's reply was cut short or judged bad after some of it came: the rest
    // may still be on the line, so the next exchange waits for the line to fall quiet first.
    // Kept here because the port is opened anew for each exchange.
    bool tailPossible;
};
