// The frame rules: request layout, checksum, which replies are accepted, and decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/result.h"
#include "tests/pty_instrument.h"

namespace {

// Fills one byte more than the frame needs with EEh, so the byte after the expected end, which is
// header 7 + data + checksum 1, must still be EEh if BuildFrame kept within its frame; the vector
// is then cut to the length BuildFrame returned.
Bytes Request(int address, int operation, int z, int r, const Bytes& data = {}) {
    Bytes frame(data.size() + 8 + 1, 0xEE);
    const int length = BuildFrame(frame.data(), address, operation, z, r, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(0xEE, frame[data.size() + 8]) << "wrote past the frame";
    frame.resize(static_cast<size_t>(length));
    return frame;
}

}  // namespace

// The length field counts operation, Z, R, data and checksum: 4 here, so each request is 8 bytes.
// The checksum is the byte sum from the address on, modulo 256: for address 1 it is 01h + 04h +
// 10h = 15h.
TEST(BuildFrame, LaysOutTheEightByteRequests) {
    struct Case { int address, z, r; Bytes expected; };
    const Case cases[] = {
        {1, 0x00, 0x00, {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15}},
        {0, 0x00, 0x00, {0x00, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x14}},
        {1, 0x10, 0x10, {0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x10, 0x35}},
        {1, 0x10, 0x30, {0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x30, 0x55}},
        {1, 0xA0, 0x20, {0x00, 0x01, 0x04, 0x00, 0x10, 0xA0, 0x20, 0xD5}},
        {255, 0xFF, 0xFF, {0x00, 0xFF, 0x04, 0x00, 0x10, 0xFF, 0xFF, 0x11}},  // checksum wraps modulo 256
    };
    // For the last case, FFh + 04h + 10h + FFh + FFh = 785, and 785 mod 256 = 11h.
    for (const Case& c : cases) EXPECT_EQ(c.expected, Request(c.address, OP_READ, c.z, c.r)) << c.address;
}

TEST(BuildFrame, CarriesDataAndALittleEndianLengthField) {
    // Two data bytes give length field 6 and checksum 02h + 06h + 20h + 01h + 02h + AAh + BBh =
    // 400 mod 256 = 90h.
    EXPECT_EQ((Bytes{0x00, 0x02, 0x06, 0x00, 0x20, 0x01, 0x02, 0xAA, 0xBB, 0x90}),
              Request(2, 0x20, 0x01, 0x02, {0xAA, 0xBB}));

    // 1024 data bytes make length field 1028, which needs both bytes of the field, low byte first.
    const Bytes big = Request(1, OP_READ, 0, 0, Bytes(1024, 0x01));
    ASSERT_EQ(1032u, big.size());
    EXPECT_EQ(0x04, big[2]);  // 1028 = 0x0404
    EXPECT_EQ(0x04, big[3]);
    EXPECT_EQ(static_cast<unsigned char>((0x01 + 0x04 + 0x04 + 0x10 + 1024) % 256), big[1031]);
}

TEST(CheckReply, JudgesRepliesToTheRequestForAddress1Z10hR20h) {
    // Length field 9 means five data bytes. In the cases, the operation byte is judged only when
    // it is 40h: then the first data byte is returned as the result, whatever it is.
    const Bytes good = WithChecksum({0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x20, 1, 2, 3, 4, 5});
    Bytes badSum = good;
    badSum.back() ^= 0x01;
    struct Case { const char* what; Bytes frame; int expected; };
    const Case cases[] = {
        {"normal reply", good, RESULT_OK},
        {"wrong checksum", badSum, RESULT_BAD_FRAME},
        {"start byte not 0", WithChecksum({0x01, 0x01, 0x09, 0x00, 0x10, 0x10, 0x20, 1, 2, 3, 4, 5}), RESULT_BAD_FRAME},
        {"other address", WithChecksum({0x00, 0x02, 0x09, 0x00, 0x10, 0x10, 0x20, 1, 2, 3, 4, 5}), RESULT_BAD_FRAME},
        {"other Z", WithChecksum({0x00, 0x01, 0x09, 0x00, 0x10, 0x11, 0x20, 1, 2, 3, 4, 5}), RESULT_BAD_FRAME},
        {"other R", WithChecksum({0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x21, 1, 2, 3, 4, 5}), RESULT_BAD_FRAME},
        {"other operation byte", WithChecksum({0x00, 0x01, 0x09, 0x00, 0x77, 0x10, 0x20, 1, 2, 3, 4, 5}), RESULT_OK},
        {"error reply, code 3", WithChecksum({0x00, 0x01, 0x05, 0x00, 0x40, 0x10, 0x20, 0x03}), 3},
        {"error reply, code 255", WithChecksum({0x00, 0x01, 0x05, 0x00, 0x40, 0x10, 0x20, 0xFF}), 255},
        {"error reply, code 0 reads as success", WithChecksum({0x00, 0x01, 0x05, 0x00, 0x40, 0x10, 0x20, 0x00}), 0},
        {"error reply with a longer data field", WithChecksum({0x00, 0x01, 0x06, 0x00, 0x40, 0x10, 0x20, 0x04, 0x09}), 4},
        // A reply shorter than its fixed fields, and an error reply without its code byte
        // (byte 7 would be the checksum), cannot be taken at face value.
        {"error reply without a code", WithChecksum({0x00, 0x01, 0x04, 0x00, 0x40, 0x10, 0x20}), RESULT_BAD_FRAME},
        {"length field 3", WithChecksum({0x00, 0x01, 0x03, 0x00, 0x10, 0x10}), RESULT_BAD_FRAME},
        {"length field 1", WithChecksum({0x00, 0x01, 0x01, 0x00}), RESULT_BAD_FRAME},
    };
    for (const Case& c : cases) {
        Bytes buffer = c.frame;
        // Pads each frame into a buffer of 1032 bytes, so a read at a fixed offset stays inside
        // it; only the length field taken from the frame itself tells where the frame ends.
        buffer.resize(1032, 0);
        const int lengthField = FrameLengthField(buffer.data());
        EXPECT_EQ(c.expected, CheckReply(buffer.data(), lengthField, 1, 0x10, 0x20)) << c.what;
    }
}

TEST(CheckReply, AddressZAndRCompareAsBytes) {
    // Address FFh must match 255 and not 254, so the address is not read as a signed char.
    const Bytes frame = WithChecksum({0x00, 0xFF, 0x04, 0x00, 0x10, 0xA0, 0x20});
    EXPECT_EQ(RESULT_OK, CheckReply(frame.data(), 4, 255, 0xA0, 0x20));
    EXPECT_EQ(RESULT_BAD_FRAME, CheckReply(frame.data(), 4, 254, 0xA0, 0x20));
}

namespace {

// Every field is first set to 5Ah and both ready flags to 0. A flag of 1 then proves DecodeReply
// set it, and a field it leaves alone shows as 5Ah rather than a plausible zero.
Reading Decode(const Bytes& frame, int z, int r) {
    Reading reading;
    std::memset(&reading, 0x5A, sizeof reading);
    reading.textReady = 0;
    reading.valueReady = 0;
    DecodeReply(frame.data(), FrameLengthField(frame.data()), z, r, reading);
    return reading;
}

// The length field is split into low and high byte, because text of up to 1019 bytes gives fields
// up to 1023 = 03FFh.
Bytes TextReply(int z, const Bytes& text) {
    const int length = static_cast<int>(text.size()) + 4;
    Bytes frame{0x00, 0x01, static_cast<unsigned char>(length & 0xFF), static_cast<unsigned char>(length >> 8), 0x10,
                static_cast<unsigned char>(z), 0x00};
    frame.insert(frame.end(), text.begin(), text.end());
    return WithChecksum(frame);
}

// A single-byte length field is enough here, since number data stays small.
Bytes NumberReply(int z, int r, Bytes data) {
    Bytes frame{0x00, 0x01, static_cast<unsigned char>(data.size() + 4), 0x00, 0x10, static_cast<unsigned char>(z),
                static_cast<unsigned char>(r)};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithChecksum(frame);
}

}  // namespace

// 0Dh, 0Ah, 00h and 1Fh become spaces. 7Fh, C0h and FFh are kept. So the result is "pH", two
// spaces, C0h 7Fh, three spaces, FFh, and a 00h inside the text does not end it.
TEST(DecodeReply, TextTurnsControlBytesIntoSpacesAndKeepsTheRest) {
    const Reading reading = Decode(TextReply(0x00, {'p', 'H', 0x0D, 0x0A, 0xC0, 0x7F, 0x00, 0x1F, 0x20, 0xFF}), 0x00, 0x00);
    EXPECT_EQ(1, reading.textReady);
    EXPECT_EQ(0, reading.valueReady);
    EXPECT_STREQ("pH  \xC0\x7F   \xFF", reading.text);
}

TEST(DecodeReply, EmptyTextIsPresent) {
    const Reading reading = Decode(TextReply(0x0F, {}), 0x0F, 0x00);
    EXPECT_EQ(1, reading.textReady);
    EXPECT_STREQ("", reading.text);
}

// 1019 characters is length field 1023 less its 4 fixed bytes; reading.text must hold them and a
// terminator.
TEST(DecodeReply, LongestTextHas1019Characters) {
    const Reading reading = Decode(TextReply(0x00, Bytes(1019, 'A')), 0x00, 0x00);
    EXPECT_EQ(1, reading.textReady);
    EXPECT_EQ(std::string(1019, 'A'), reading.text);
}

// Five data bytes, length field 9. The first four are an IEEE single, low byte first: 41C80000h is
// 25.0 and C0600000h is -3.5.
TEST(DecodeReply, NumberIsALittleEndianSingleWidenedToDouble) {
    struct Case { Bytes data; double expected; };
    const Case cases[] = {
        {{0x00, 0x00, 0xC8, 0x41, 0x00}, 25.0},
        {{0x00, 0x00, 0x60, 0xC0, 0x99}, -3.5},  // the fifth byte is not interpreted
        {{0x9A, 0x99, 0xE9, 0x40, 0x00}, static_cast<double>(7.3f)},
        {{0x00, 0x00, 0x00, 0x00, 0x00}, 0.0},
    };
    for (const Case& c : cases) {
        const Reading reading = Decode(NumberReply(0x10, 0x10, c.data), 0x10, 0x10);
        EXPECT_EQ(1, reading.valueReady);
        EXPECT_EQ(0, reading.textReady);
        EXPECT_EQ(c.expected, reading.value);
    }
}

// The decoded cases above are text for R 0 with Z 00h or 0Fh, and numbers for Z 10h, R 10h with
// length field 9. Each case here steps off one of these conditions, so both flags must stay 0.
TEST(DecodeReply, DecodesNothingOutsideTheTextAndNumberRules) {
    struct Case { const char* what; Bytes frame; int z, r; };
    const Case cases[] = {
        {"number parameter with length field 8", NumberReply(0x10, 0x10, {0, 0, 0x80, 0x3F}), 0x10, 0x10},
        {"number parameter with length field 10", NumberReply(0x10, 0x10, {0, 0, 0x80, 0x3F, 0, 0}), 0x10, 0x10},
        {"Z 10h with R 0 is neither", NumberReply(0x10, 0x00, {0, 0, 0x80, 0x3F, 0}), 0x10, 0x00},
        {"Z below 10h with R not 0", NumberReply(0x05, 0x01, {0, 0, 0x80, 0x3F, 0}), 0x05, 0x01},
    };
    for (const Case& c : cases) {
        const Reading reading = Decode(c.frame, c.z, c.r);
        EXPECT_EQ(0, reading.textReady) << c.what;
        EXPECT_EQ(0, reading.valueReady) << c.what;
    }
}
