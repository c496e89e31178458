// Result codes of one exchange with an instrument.
#pragma once

// 0 is success; 1..255 are the instrument's own error codes, passed on unchanged.
constexpr int RESULT_OK = 0;
constexpr int RESULT_NO_REPLY = 256;    // the reply's length field read as 0: nothing usable came back
constexpr int RESULT_BAD_FRAME = 257;   // the reply failed the frame checks
// The port could not be opened, or it ended (a connection closed or reset) before any byte of
// the reply came.
constexpr int RESULT_PORT_ERROR = 258;

// Error codes that an instrument sends in the first data byte of an error reply.
constexpr int INSTR_BAD_FORMAT = 2;     // the instrument found the data format wrong
constexpr int INSTR_BAD_PARAMETER = 3;  // no such parameter (Z, R), or the operation is not supported on it
constexpr int INSTR_NOT_READY = 4;      // data not ready, e.g. pX/pH asked while not calibrated
constexpr int INSTR_FAULT = 255;        // the instrument's self-diagnostics found a fault
