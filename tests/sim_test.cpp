// The simulated instrument: how it reads requests off the line and what it answers.
#include <gtest/gtest.h>

#include <cstring>

#include "link/frame.h"
#include "sim/instrument.h"
#include "tests/pty_instrument.h"

namespace {

Bytes Answer(const InstrumentModel& model, const Bytes& requestFrame) {
    Request request;
    int used = 0;
    EXPECT_EQ(ParseResult::Complete, ParseRequest(requestFrame.data(), static_cast<int>(requestFrame.size()), request, used));
    unsigned char out[SIM_MAX_JUNK + SIM_MAX_FRAME];
    const int n = ReplyTo(model, request, out);
    return Bytes(out, out + n);
}

}  // namespace

TEST(SimParser, FindsRequestsAndSkipsWhatIsNone) {
    const Bytes request{0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15};
    struct Case { const char* what; Bytes bytes; ParseResult result; int used; };
    const Case cases[] = {
        {"whole request", request, ParseResult::Complete, 8},
        {"request and more", {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15, 0x00}, ParseResult::Complete, 8},
        {"half a request", {0x00, 0x01, 0x04, 0x00, 0x10}, ParseResult::NeedMore, 0},
        {"nothing", {}, ParseResult::NeedMore, 0},
        {"not a start byte", {0x41, 0x00}, ParseResult::Garbage, 1},
        {"bad checksum", {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x16}, ParseResult::Garbage, 1},
        {"length field below 4", {0x00, 0x01, 0x03, 0x00, 0x10, 0x00, 0x00}, ParseResult::Garbage, 1},
        {"length field too large", {0x00, 0x01, 0xFF, 0xFF}, ParseResult::Garbage, 1},
    };
    for (const Case& c : cases) {
        Request parsed;
        int used = -1;
        EXPECT_EQ(c.result, ParseRequest(c.bytes.data(), static_cast<int>(c.bytes.size()), parsed, used)) << c.what;
        EXPECT_EQ(c.used, used) << c.what;
    }
}

TEST(SimInstrument, AnswersAsAnInstrument) {
    InstrumentModel model;
    InitModel(model);
    model.answers[7] = true;
    model.nameLength = 2;
    std::memcpy(model.name, "pH", 2);
    model.temperatureBits = 0x41C80000;
    model.errors[model.errorCount++] = ErrorRule{7, 0x10, 0x30, 4};

    EXPECT_EQ(WithChecksum({0x00, 0x07, 0x06, 0x00, 0x10, 0x00, 0x00, 'p', 'H'}),
              Answer(model, WithChecksum({0x00, 0x07, 0x04, 0x00, 0x10, 0x00, 0x00})));
    EXPECT_EQ(WithChecksum({0x00, 0x07, 0x09, 0x00, 0x10, 0xA0, 0x20, 0x00, 0x00, 0xC8, 0x41, 0x00}),
              Answer(model, WithChecksum({0x00, 0x07, 0x04, 0x00, 0x10, 0xA0, 0x20})));
    EXPECT_EQ(WithChecksum({0x00, 0x07, 0x05, 0x00, 0x40, 0x10, 0x30, 0x04}),
              Answer(model, WithChecksum({0x00, 0x07, 0x04, 0x00, 0x10, 0x10, 0x30})))
        << "the error rule for address 7";
    EXPECT_EQ(WithChecksum({0x00, 0x01, 0x09, 0x00, 0x10, 0x10, 0x30, 0x9A, 0x99, 0xE9, 0x40, 0x00}),
              Answer(model, WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x30})))
        << "address 1 has no such rule";
    EXPECT_EQ(WithChecksum({0x00, 0x07, 0x05, 0x00, 0x40, 0x33, 0x44, 0x03}),
              Answer(model, WithChecksum({0x00, 0x07, 0x04, 0x00, 0x10, 0x33, 0x44})))
        << "an unknown parameter";
    EXPECT_EQ(Bytes{}, Answer(model, WithChecksum({0x00, 0x08, 0x04, 0x00, 0x10, 0x00, 0x00}))) << "nobody at 8";
}

TEST(SimInstrument, FaultsChangeOnlyTheChosenParameter) {
    InstrumentModel model;
    InitModel(model);
    model.faultZ = 0x10;
    model.faultR = 0x10;
    model.junk[0] = 0xEE;
    model.junkLength = 1;
    model.lengthField = 0x0400;
    model.shortBy = 2;
    const Bytes emf = Answer(model, WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x10}));
    ASSERT_EQ(1u + 13u - 2u, emf.size());
    EXPECT_EQ(0xEE, emf[0]);
    EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x04, 0x10, 0x10, 0x10}), Bytes(emf.begin() + 1, emf.begin() + 8));

    const Bytes px = Answer(model, WithChecksum({0x00, 0x01, 0x04, 0x00, 0x10, 0x10, 0x30}));
    EXPECT_EQ(13u, px.size());
    EXPECT_EQ(FrameChecksum(px.data(), 12), px[12]);
}
