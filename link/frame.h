// The instrument protocol's frame: layout, checksum, acceptance rules and data decoding.
// Pure byte handling, no I/O.
//
//   offset 0      start      0x00
//          1      address    instrument address 0..255
//          2..3   length     little-endian, bytes after the length field (data length + 4)
//          4      operation  OP_READ in requests; OP_ERROR_REPLY marks an error reply
//          5, 6   Z, R       the parameter's address
//          7..    data       n bytes
//          7 + n  checksum   sum of all preceding bytes, modulo 256
#pragma once

#include "link/reading.h"

constexpr int OP_READ = 0x10;
constexpr int OP_ERROR_REPLY = 0x40;  // '@'

constexpr int FRAME_HEAD_SIZE = 4;     // start, address and the length field
constexpr int FRAME_OVERHEAD = 8;      // a frame without data
constexpr int FRAME_DATA_OFFSET = 7;
constexpr int FRAME_LENGTH_MIN = 4;    // length field of a frame without data
constexpr int FRAME_NUMBER_LENGTH = 9; // length field of a reply carrying a single-precision number

// Sum of the first count bytes, modulo 256.
unsigned char FrameChecksum(const unsigned char* bytes, int count);

// Writes a frame of dataLength + 8 bytes (a request, or a reply as an instrument sends it)
// into frame and returns its length.
int BuildFrame(unsigned char* frame, int address, int operation, int z, int r,
                 const unsigned char* data, int dataLength);

// The length field of a frame whose first four bytes are in head.
int FrameLengthField(const unsigned char* head);

// Judges a reply of lengthField + 4 bytes to the request (address, z, r).
// Returns RESULT_BAD_FRAME, the error code of an error reply, or 0 for a normal reply.
// The caller guarantees that frame holds lengthField + 4 bytes and lengthField > 0.
int CheckReply(const unsigned char* frame, int lengthField, int address, int z, int r);

// Decodes the data of an accepted normal reply to the request (z, r) into reading:
// a text for Z < 10h with R = 0, a number for Z >= 10h with R != 0 and length field 9.
void DecodeReply(const unsigned char* frame, int lengthField, int z, int r, Reading& reading);
