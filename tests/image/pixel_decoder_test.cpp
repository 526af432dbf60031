// The pixel token stream decoder: its tokens, its cuts at the end of the
// output, its refusals, and agreement with the reference decoder that moves
// one byte at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "image/pixel_decoder.h"
#include "tests/image/image_test_support.h"
#include "tools/authoring/one_byte_decoder.h"

namespace {

Bytes Repeat(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes FirstBytes(const Bytes &bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes &part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// 4096 literals of varied values, and the pixels they give.
Bytes VariedLiterals()
{
    Bytes stream;
    for (int i = 0; i < 4096; ++i)
        stream.push_back(static_cast<uint8_t>(0x20 + (i * 37 + i / 224) % 224));
    return stream;
}

Bytes VariedPixels()
{
    Bytes pixels = VariedLiterals();
    for (uint8_t &pixel : pixels)
        pixel = static_cast<uint8_t>(pixel - 0x10);
    return pixels;
}

struct DecodeCase {
    const char *name;
    Bytes stream;
    Bytes expected;  // the whole output; its size is the length asked for
    // The output is full exactly at the end of the last token, so more
    // tokens may follow it in a longer picture.
    bool endsWithLastToken;
};

std::vector<DecodeCase> DecodeCases()
{
    const Bytes pixels = VariedPixels();
    return {
        {"nothing asked, nothing read", {}, {}, true},
        {"literals", {0x20, 0x30, 0xFF, 0x25}, {0x10, 0x20, 0xEF, 0x15}, true},
        {"fill", {0x00, 0x03, 0x7A}, Repeat(4, 0x7A), true},
        {"fill of one byte with a value no literal gives", {0x00, 0x00, 0xFF}, {0xFF}, true},
        {"longest fill cut to the room", {0x0F, 0xFF, 0x11}, Repeat(10, 0x11), false},
        {"longest fill", {0x0F, 0xFF, 0x33}, Repeat(4096, 0x33), true},
        {"longest fill cut by one, more stream behind it", {0x0F, 0xFF, 0x11, 0x41, 0x41, 0x41, 0x41, 0x41},
         Repeat(4095, 0x11), false},
        {"first byte 0F begins a fill", {0x0F, 0x00, 0x44}, Repeat(3841, 0x44), true},
        {"copy at distance 4 over its own output", {0x41, 0x42, 0x43, 0x44, 0x10, 0x03, 0x07},
         {0x31, 0x32, 0x33, 0x34, 0x31, 0x32, 0x33, 0x34, 0x31, 0x32, 0x33, 0x34}, true},
        {"copy at distance 5", {0x41, 0x42, 0x43, 0x44, 0x45, 0x10, 0x04, 0x0B},
         {0x31, 0x32, 0x33, 0x34, 0x35, 0x31, 0x32, 0x33, 0x34, 0x35, 0x31, 0x32, 0x33, 0x34, 0x35, 0x31, 0x32},
         true},
        {"longest copy cut to the room", {0x41, 0x42, 0x43, 0x44, 0x10, 0x03, 0xFF},
         {0x31, 0x32, 0x33, 0x34, 0x31, 0x32}, false},
        {"three bytes from distance 1", {0x41, 0x10, 0x00, 0x02}, Repeat(4, 0x31), true},
        {"three bytes from distance 2", {0x41, 0x42, 0x10, 0x01, 0x02}, {0x31, 0x32, 0x31, 0x32, 0x31}, true},
        {"fill then copy of it", {0x00, 0x04, 0x66, 0x10, 0x04, 0x04}, Repeat(10, 0x66), true},
        // Short distances with four or more bytes repeat like a copy one
        // byte at a time, never the destination's earlier content.
        {"eight bytes from distance 1", {0x41, 0x10, 0x00, 0x07}, Repeat(9, 0x31), true},
        {"eight bytes from distance 2", {0x41, 0x42, 0x10, 0x01, 0x07},
         {0x31, 0x32, 0x31, 0x32, 0x31, 0x32, 0x31, 0x32, 0x31, 0x32}, true},
        {"nine bytes from distance 3", {0x41, 0x42, 0x43, 0x10, 0x02, 0x08},
         {0x31, 0x32, 0x33, 0x31, 0x32, 0x33, 0x31, 0x32, 0x33, 0x31, 0x32, 0x33}, true},
        {"256 bytes from distance 1", {0x00, 0x00, 0x07, 0x10, 0x00, 0xFF}, Repeat(257, 0x07), true},
        {"256 bytes from distance 15",
         Join({Bytes{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E},
               {0x10, 0x0E, 0xFF}}),
         [] {
             Bytes out;
             for (int i = 0; i < 15 + 256; ++i)
                 out.push_back(static_cast<uint8_t>(0x10 + i % 15));
             return out;
         }(),
         true},
        {"nothing after the filling token is read", {0x41, 0x00, 0x09, 0x55, 0x1F}, {0x31, 0x55, 0x55}, false},
        {"a token after the output is full is not read", {0x41, 0x42, 0x43, 0x10}, {0x31, 0x32, 0x33}, false},
        {"farthest copy, first byte 1F", Join({VariedLiterals(), {0x1F, 0xFF, 0xFF}}),
         Join({pixels, Bytes(pixels.begin(), pixels.begin() + 256)}), true},
        {"copy from 4096 back after more output",
         Join({VariedLiterals(), Bytes(100, 0x70), {0x1F, 0xFF, 0x3F}}),
         Join({pixels, Bytes(100, 0x60), Bytes(pixels.begin() + 100, pixels.begin() + 164)}), true},
    };
}

using Decoder = bool (*)(uint8_t *destination, uint32_t length, const uint8_t *source, size_t sourceSize);

bool OneByteReference(uint8_t *destination, uint32_t length, const uint8_t *source, size_t sourceSize)
{
    return DecodePixelStreamOneByteAtATime(destination, length, source, sourceSize);
}

// The tables of tokens and refusals hold for the module's decoder and for
// the reference that the random streams here and the fuzz model compare it with.
const struct {
    const char *name;
    Decoder decode;
} kDecoders[] = {{"module's decoder", &DecodePixelStream}, {"one-byte reference", &OneByteReference}};

// Runs the decoder on exact blocks whose prior content is fill.
struct Decoded {
    bool complete;
    Bytes output;
};

Decoded Decode(const Bytes &stream, size_t length, uint8_t fill, Decoder decode = &DecodePixelStream)
{
    ExactBuffer source(stream);
    ExactBuffer destination(length, fill);
    const bool complete = decode(destination.Data(), static_cast<uint32_t>(length), source.Data(), source.Size());
    return {complete, destination.ToBytes()};
}

// Three longest fills, so that the tokens before them are decoded far from
// the end of the output and of the stream.
const Bytes kLongTail = {0x0F, 0xFF, 0x77, 0x0F, 0xFF, 0x77, 0x0F, 0xFF, 0x77};
const size_t kLongTailPixels = 3 * 4096;

TEST(PixelDecoder, DecodesEachKindOfToken)
{
    for (const auto &decoder : kDecoders) {
        SCOPED_TRACE(decoder.name);
        for (const DecodeCase &test : DecodeCases()) {
            SCOPED_TRACE(test.name);
            for (uint8_t fill : {0x00, 0xA5}) {
                const Decoded decoded = Decode(test.stream, test.expected.size(), fill, decoder.decode);
                EXPECT_TRUE(decoded.complete);
                EXPECT_EQ(decoded.output, test.expected);
            }
            if (!test.endsWithLastToken)
                continue;
            SCOPED_TRACE("followed by a long tail");
            const Bytes expected = Join({test.expected, Repeat(kLongTailPixels, 0x77)});
            for (uint8_t fill : {0x00, 0xA5}) {
                const Decoded decoded = Decode(Join({test.stream, kLongTail}), expected.size(), fill, decoder.decode);
                EXPECT_TRUE(decoded.complete);
                EXPECT_EQ(decoded.output, expected);
            }
        }
    }
}

TEST(PixelDecoder, LengthZeroReadsAndWritesNothing)
{
    for (const auto &decoder : kDecoders) {
        uint8_t untouched = 0x5C;
        EXPECT_TRUE(decoder.decode(&untouched, 0, nullptr, 0)) << decoder.name;
        EXPECT_EQ(untouched, 0x5C) << decoder.name;
    }
}

struct RefusedCase {
    const char *name;
    Bytes stream;
    size_t length;
};

TEST(PixelDecoder, RefusesStreamsThatEndEarlyOrReachBeforeTheStart)
{
    const std::vector<RefusedCase> cases = {
        {"empty stream", {}, 1},
        {"ends after a literal", {0x41}, 2},
        {"fill token cut after its first byte", {0x00}, 4},
        {"fill token cut after its second byte", {0x00, 0x03}, 4},
        {"copy token cut", {0x41, 0x10, 0x00}, 4},
        {"first token a copy", {0x10, 0x00, 0x00}, 1},
        {"distance 3 after two pixels", {0x41, 0x42, 0x10, 0x02, 0x00}, 5},
        {"distance 4096 after 4095 pixels",
         Join({FirstBytes(VariedLiterals(), 4095), {0x1F, 0xFF, 0x00}}), 4097},
        {"ends in a long picture", Join({kLongTail, {0x41}}), kLongTailPixels + 2},
        {"copy before the start in a long picture", Join({{0x41, 0x42, 0x10, 0x02, 0x00}, kLongTail}),
         kLongTailPixels + 20},
        {"distance 4096 after 4095 pixels in a long picture",
         Join({FirstBytes(VariedLiterals(), 4095), {0x1F, 0xFF, 0x00}, kLongTail}),
         4096 + kLongTailPixels},
    };
    for (const auto &decoder : kDecoders) {
        SCOPED_TRACE(decoder.name);
        for (const RefusedCase &test : cases) {
            SCOPED_TRACE(test.name);
            EXPECT_FALSE(Decode(test.stream, test.length, 0, decoder.decode).complete);
        }
    }
}

// Streams of every kind of token: literal runs, fills and copies of all
// lengths, at short and long distances; the output length falls anywhere,
// so the last token is often cut. Invalid ones are cut short, carry a copy
// from before the start, or are bytes at random.
struct RandomStream {
    Bytes stream;
    uint32_t length;
};

RandomStream MakeRandomStream(std::mt19937 &random, int variant)
{
    auto between = [&random](uint32_t lowest, uint32_t highest) {
        return std::uniform_int_distribution<uint32_t>(lowest, highest)(random);
    };
    RandomStream made;
    switch (between(0, 3)) {
    case 0: made.length = between(0, 64); break;
    case 1: made.length = between(1, 5000); break;
    default: made.length = between(4000, 60000); break;
    }
    if (variant == 3) {
        made.stream.resize(between(0, 3 * made.length));
        for (uint8_t &byte : made.stream)
            byte = static_cast<uint8_t>(random());
        return made;
    }
    uint32_t written = 0;  // tokens before the last are never cut
    const uint32_t badCopyAt = variant == 2 ? between(0, made.length) : UINT32_MAX;
    while (written < made.length) {
        if (written >= badCopyAt && written < 4096) {
            const uint32_t distance = std::min<uint32_t>(written + between(1, 50), 4096);
            made.stream.insert(made.stream.end(), {static_cast<uint8_t>(0x10 | ((distance - 1) >> 8)),
                                                   static_cast<uint8_t>(distance - 1),
                                                   static_cast<uint8_t>(random())});
            break;
        }
        const uint32_t kind = between(0, 9);
        if (kind < 3 || written == 0) {
            const uint32_t count = between(1, 40);
            for (uint32_t n = 0; n < count; ++n)
                made.stream.push_back(static_cast<uint8_t>(between(0x20, 0xFF)));
            written += count;
        } else if (kind < 6) {
            const uint32_t count = between(0, 1) ? between(1, 32) : between(1, 4096);
            made.stream.insert(made.stream.end(), {static_cast<uint8_t>((count - 1) >> 8),
                                                   static_cast<uint8_t>(count - 1),
                                                   static_cast<uint8_t>(random())});
            written += count;
        } else {
            const uint32_t farthest = std::min<uint32_t>(written, 4096);
            uint32_t distance = 0;
            switch (between(0, 2)) {
            case 0: distance = between(1, std::min<uint32_t>(15, farthest)); break;
            case 1: distance = between(1, std::min<uint32_t>(64, farthest)); break;
            default: distance = between(1, farthest); break;
            }
            const uint32_t count = between(1, 256);
            made.stream.insert(made.stream.end(), {static_cast<uint8_t>(0x10 | ((distance - 1) >> 8)),
                                                   static_cast<uint8_t>(distance - 1),
                                                   static_cast<uint8_t>(count - 1)});
            written += count;
        }
    }
    // Bytes after the last token that are never to be read.
    for (uint32_t n = between(0, 3); n > 0; --n)
        made.stream.push_back(static_cast<uint8_t>(random()));
    if (variant == 1 && !made.stream.empty())
        made.stream.resize(between(0, static_cast<uint32_t>(made.stream.size() - 1)));
    return made;
}

TEST(PixelDecoder, AgreesWithTheOneByteReferenceOnRandomStreams)
{
    std::mt19937 random(20240601);
    int refused = 0;
    int complete = 0;
    for (int iteration = 0; iteration < 400; ++iteration) {
        const int variant = iteration % 4;  // 0 valid, 1 cut, 2 copy before the start, 3 random bytes
        const RandomStream made = MakeRandomStream(random, variant);
        SCOPED_TRACE("iteration " + std::to_string(iteration) + ", length " + std::to_string(made.length) +
                     ", stream of " + std::to_string(made.stream.size()) + " bytes");

        ExactBuffer reference(made.length, 0);
        uint32_t produced = 0;
        const bool referenceComplete = DecodePixelStreamOneByteAtATime(
            reference.Data(), made.length, made.stream.data(), made.stream.size(), &produced);
        if (variant == 0) {
            ASSERT_TRUE(referenceComplete);
        }
        (referenceComplete ? complete : refused) += 1;

        for (uint8_t fill : {0x00, 0xFF}) {
            const Decoded decoded = Decode(made.stream, made.length, fill);
            ASSERT_EQ(decoded.complete, referenceComplete);
            // What is written before a refusal is the same; the rest is undefined.
            const Bytes expected(reference.Data(), reference.Data() + produced);
            ASSERT_EQ(Bytes(decoded.output.begin(), decoded.output.begin() + produced), expected);
        }
    }
    // Both outcomes were exercised.
    EXPECT_GT(refused, 100);
    EXPECT_GT(complete, 100);
}

}  // namespace
