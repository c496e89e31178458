/*
 * Builds instrument frames and judges and decodes the replies, with no state between calls.
 * BuildFrame lays out the fixed fields, the data and a trailing checksum. On a reply,
 * FrameLengthField reads the length field that sizes every later check. CheckReply accepts or
 * rejects the frame, and DecodeReply turns the data of an accepted normal reply into text or a
 * number.
 */
#include "link/frame.h"

#include <cstdint>
#include <cstring>

#include "link/result.h"

unsigned char FrameChecksum(const unsigned char* bytes, int count) {
    unsigned sum = 0;
    // The unsigned sum is cut to its low byte, which makes the result modulo 256.
    for (int i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<unsigned char>(sum & 0xFF);
}

int BuildFrame(unsigned char* frame, int address, int operation, int z, int r,
                 const unsigned char* data, int dataLength) {
    // The length field counts the data plus operation, Z, R and checksum: 5 data bytes give 9, in
    // a frame of 13 bytes.
    const int lengthField = dataLength + FRAME_LENGTH_MIN;
    frame[0] = 0;
    frame[1] = static_cast<unsigned char>(address);
    frame[2] = static_cast<unsigned char>(lengthField & 0xFF);
    frame[3] = static_cast<unsigned char>((lengthField >> 8) & 0xFF);
    frame[4] = static_cast<unsigned char>(operation);
    frame[5] = static_cast<unsigned char>(z);
    frame[6] = static_cast<unsigned char>(r);
    if (dataLength > 0) std::memcpy(frame + FRAME_DATA_OFFSET, data, static_cast<size_t>(dataLength));
    // The checksum byte follows the data and covers every byte before it.
    frame[FRAME_DATA_OFFSET + dataLength] = FrameChecksum(frame, FRAME_DATA_OFFSET + dataLength);
    return dataLength + FRAME_OVERHEAD;
}

int FrameLengthField(const unsigned char* head) {
    // The field is little-endian: head[2] = 9 and head[3] = 1 give 265.
    return head[2] + 256 * head[3];
}

int CheckReply(const unsigned char* frame, int lengthField, int address, int z, int r) {
    // A length field below 4 leaves no room for operation, Z and R: the fixed fields
    // would be read past the frame's own checksum.
    if (lengthField < FRAME_LENGTH_MIN) return RESULT_BAD_FRAME;
    // A frame is lengthField + 4 bytes, so its checksum sits at lengthField + 3: byte 12 for a
    // length field of 9.
    if (FrameChecksum(frame, lengthField + 3) != frame[lengthField + 3]) return RESULT_BAD_FRAME;
    // Only the low bytes are compared, because BuildFrame stored only the low byte of each.
    if (frame[0] != 0 || frame[1] != (address & 0xFF) || frame[5] != (z & 0xFF) || frame[6] != (r & 0xFF))
        return RESULT_BAD_FRAME;
    if (frame[4] == OP_ERROR_REPLY) {
        // The code is the first data byte; without one, byte 7 would be the checksum.
        if (lengthField < FRAME_LENGTH_MIN + 1) return RESULT_BAD_FRAME;
        return frame[FRAME_DATA_OFFSET];
    }
    return RESULT_OK;
}

void DecodeReply(const unsigned char* frame, int lengthField, int z, int r, Reading& reading) {
    if (z < 0x10 && r == 0 && lengthField >= FRAME_LENGTH_MIN) {
        int count = lengthField - FRAME_LENGTH_MIN;
        // At most 1023 characters are kept, so the terminating NUL fits; control bytes become
        // spaces.
        if (count > READING_TEXT_SIZE - 1) count = READING_TEXT_SIZE - 1;
        for (int i = 0; i < count; ++i) {
            const unsigned char b = frame[FRAME_DATA_OFFSET + i];
            reading.text[i] = static_cast<char>(b < 0x20 ? 0x20 : b);
        }
        reading.text[count] = '\0';
        reading.textReady = 1;
    } else if (z >= 0x10 && r != 0 && lengthField == FRAME_NUMBER_LENGTH) {
        const unsigned char* d = frame + FRAME_DATA_OFFSET;
        // The bytes are read little-endian, and memcpy moves the bits into a float without
        // aliasing.
        const std::uint32_t bits = static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
                                   static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24;
        float single;
        std::memcpy(&single, &bits, sizeof single);
        reading.value = static_cast<double>(single);
        reading.valueReady = 1;
    }
}
