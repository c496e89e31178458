// A simulated instrument: parses requests as they arrive on the line and builds the
// replies an instrument would send, with optional faults. Pure data handling; the
// transport (timing, the port) is the simulator program's.
#pragma once

#include <cstdint>

constexpr int SIM_MAX_DATA = 1024;
constexpr int SIM_MAX_FRAME = SIM_MAX_DATA + 8;
constexpr int SIM_MAX_ERROR_RULES = 32;
constexpr int SIM_MAX_JUNK = 64;
constexpr int SIM_MAX_NAME = 1019;  // the longest text a reply can carry

struct Request {
    int address;
    int operation;
    int z;
    int r;
    int dataLength;
    unsigned char data[SIM_MAX_DATA];
};

enum class ParseResult {
    NeedMore,  // a request may still be arriving
    Complete,  // a request of `used` bytes
    Garbage,   // `used` bytes at the start are no request and are to be dropped
};

// Looks for a request at the start of bytes.
ParseResult ParseRequest(const unsigned char* bytes, int count, Request& request, int& used);

// An instrument error for a parameter, at one address or (address -1) at every one.
struct ErrorRule {
    int address;
    int z;
    int r;
    int code;
};

enum class Corruption { None, Checksum, Address, Z, R };

struct InstrumentModel {
    bool answers[256];  // the addresses this line has an instrument at
    unsigned char name[SIM_MAX_NAME];
    int nameLength;
    std::uint32_t emfBits;  // single-precision values as sent
    std::uint32_t pxBits;
    std::uint32_t temperatureBits;
    ErrorRule errors[SIM_MAX_ERROR_RULES];
    int errorCount;

    // Faults, for the replies to every request or (faultZ, faultR not -1) one parameter, at
    // every address or (faultAddress not -1) one.
    int faultAddress;
    int faultZ;
    int faultR;
    Corruption corrupt;
    int lengthField;    // sent instead of the right one; -1: the right one
    bool fillToLength;  // the reply carries as many bytes as its length field says (55h added)
    int shortBy;        // bytes left off the end of the reply
    unsigned char junk[SIM_MAX_JUNK];
    int junkLength;     // bytes sent before the reply
    int delayMs;        // before the reply
    int gapMs;          // between reply bytes
    int hangUpAfter;    // bytes of the reply after which the line goes dead; -1: never

    bool wander;        // values drift slowly around their settings, differently at each address

    // How long each instrument takes, once a request has reached it, to start its reply; -1:
    // the default (turnaroundDefaultMs).
    int turnaroundMs[256];
    int turnaroundDefaultMs;
};

// The turnaround of the instrument at address.
int Turnaround(const InstrumentModel& model, int address);

// An instrument at address 1 named ТРИВЕЛОН-1 (code page 866) with EMF 123.45,
// pX/pH 7.3 and temperature 25, and no faults.
void InitModel(InstrumentModel& model);

std::uint32_t SingleBits(float value);

bool FaultApplies(const InstrumentModel& model, const Request& request);

// Writes the bytes to send for request (junk, then the reply with its faults) into out and
// returns their number; 0 when no instrument answers at the request's address. step counts
// the readings the instrument has given before (it sets where a wandering value has got to).
int ReplyTo(const InstrumentModel& model, const Request& request, unsigned char* out, long step = 0);

// Writes the bytes to send for the reply frame of `length` bytes (at most SIM_MAX_FRAME) to
// request: junk, then the frame, with the faults when they hit this request. Returns their number.
int WithFaults(const InstrumentModel& model, const Request& request, const unsigned char* frame, int length,
               unsigned char* out);

// A value as it has wandered by the step-th reading of the instrument at address: a few per
// cent around its setting, slowly, as an electrode drifts, with a faster ripple on top.
float Wandered(float value, int address, long step);
