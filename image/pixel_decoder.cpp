#include "image/pixel_decoder.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/word_bits.h"

namespace {

constexpr uint8_t kFirstLiteral = 0x20;
constexpr uint8_t kFirstCopy = 0x10;
constexpr uint8_t kLiteralBias = 0x10;
constexpr size_t kTokenSize = 3;  // copies and fills: t, b, c or v

// Copies and fills are stored in steps of kWideStep bytes, or of
// kLongStep where the distance allows; the last step may run up to a step
// less one byte past the token's end.
constexpr uint32_t kWideStep = 16;
constexpr uint32_t kLongStep = 2 * kWideStep;
// The fast loop runs while any token can be stored whole in steps: the
// longest fill plus the overrun of its last step.
constexpr size_t kFastOutputMargin = kPixelFillMaximum + kLongStep;
// ... and while eight stream bytes can be read at once, to take literals a
// word at a time.
constexpr size_t kFastSourceMargin = 8;

constexpr uint64_t kLiteralBiasWord = kEveryByte * kLiteralBias;
constexpr uint64_t kLiteralBitsWord = kEveryByte * 0xE0u;  // set in every byte >= 0x20

// Pattern tables for copies shorter than a wide step: byte j of the step is
// byte j mod distance of the copied bytes, and a multiple of the distance
// that fits a step is how far the pattern moves between stores.
struct ShortCopyTables {
    uint8_t index[kWideStep][kWideStep];
    uint8_t advance[kWideStep];
};

constexpr ShortCopyTables MakeShortCopyTables()
{
    ShortCopyTables tables{};
    for (uint32_t distance = 1; distance < kWideStep; ++distance) {
        for (uint32_t j = 0; j < kWideStep; ++j)
            tables.index[distance][j] = static_cast<uint8_t>(j % distance);
        tables.advance[distance] = static_cast<uint8_t>(kWideStep - kWideStep % distance);
    }
    return tables;
}

constexpr ShortCopyTables kShortCopy = MakeShortCopyTables();

// How many of the word's bytes, from byte 0, are literal tokens.
inline uint32_t LeadingLiterals(uint64_t word)
{
    const uint64_t literalBits = word & kLiteralBitsWord;
    // The lowest 0x80 bit set here marks the first byte without literal bits.
    const uint64_t tokens = (literalBits - kEveryByte) & ~literalBits & kHighBitOfEveryByte;
    if (tokens == 0)
        return 8;
    return static_cast<uint32_t>(LowestMarkedByte(tokens));
}

// Stores the copy of count bytes from distance back in steps.
// Needs distance <= bytes already written and count + kLongStep - 1 bytes of room.
inline void CopyWide(uint8_t *to, uint32_t distance, uint32_t count)
{
    const uint8_t *from = to - distance;
    // Each step reads only bytes before the ones it writes.
    if (distance >= kLongStep) {
        for (uint32_t i = 0; i < count; i += kLongStep)
            std::memcpy(to + i, from + i, kLongStep);
        return;
    }
    if (distance >= kWideStep) {
        for (uint32_t i = 0; i < count; i += kWideStep)
            std::memcpy(to + i, from + i, kWideStep);
        return;
    }
    // The copy repeats the last distance bytes; widen them into a step.
    uint8_t pattern[kWideStep];
    const uint8_t *index = kShortCopy.index[distance];
    for (uint32_t j = 0; j < kWideStep; ++j)
        pattern[j] = from[index[j]];
    const uint32_t advance = kShortCopy.advance[distance];
    for (uint32_t i = 0; i < count; i += advance)
        std::memcpy(to + i, pattern, kWideStep);
}

// Stores count bytes of value in steps. Needs count + kLongStep - 1 bytes of room.
inline void FillWide(uint8_t *to, uint8_t value, uint32_t count)
{
    uint8_t step[kLongStep];
    std::memset(step, value, kLongStep);
    for (uint32_t i = 0; i < count; i += kLongStep)
        std::memcpy(to + i, step, kLongStep);
}

// Writes exactly count bytes copied from distance back, as a copy one byte
// at a time would. Needs distance <= bytes already written.
inline void CopyExact(uint8_t *to, uint32_t distance, uint32_t count)
{
    if (distance >= count) {
        std::memcpy(to, to - distance, count);
        return;
    }
    // The bytes repeat with period distance; every pass copies all that is
    // laid so far, from distance before the copy's start, doubling it.
    uint32_t done = 0;
    uint32_t span = distance;
    while (done < count) {
        const uint32_t part = count - done < span ? count - done : span;
        std::memcpy(to + done, to + done - span, part);
        done += part;
        span *= 2;
    }
}

}  // namespace

bool DecodePixelStream(uint8_t *destination, uint32_t length, const uint8_t *source,
                       size_t sourceSize)
{
    uint8_t *out = destination;
    uint8_t *const outEnd = destination + length;
    const uint8_t *in = source;
    const uint8_t *const inEnd = source + sourceSize;

    while (static_cast<size_t>(outEnd - out) >= kFastOutputMargin &&
           static_cast<size_t>(inEnd - in) >= kFastSourceMargin) {
        const uint64_t word = LoadU64(in);
        const uint32_t literals = LeadingLiterals(word);
        if (literals != 0) {
            // Bytes past the literals come out wrong and are overwritten next.
            StoreU64(out, word - kLiteralBiasWord);
            in += literals;
            out += literals;
            continue;
        }
        const uint32_t token = in[0];
        const uint32_t second = in[1];
        const uint32_t third = in[2];
        in += kTokenSize;
        if (token >= kFirstCopy) {
            const uint32_t distance = ((token & 0x0Fu) << 8) + second + 1;
            if (distance > static_cast<size_t>(out - destination))
                return false;
            CopyWide(out, distance, third + 1);
            out += third + 1;
        } else {
            const uint32_t count = (token << 8) + second + 1;
            FillWide(out, static_cast<uint8_t>(third), count);
            out += count;
        }
    }

    // Near either end: every token cut to the room, every read checked.
    while (out < outEnd) {
        if (in == inEnd)
            return false;
        const uint8_t token = *in++;
        if (token >= kFirstLiteral) {
            *out++ = static_cast<uint8_t>(token - kLiteralBias);
            continue;
        }
        if (static_cast<size_t>(inEnd - in) < kTokenSize - 1)
            return false;
        const uint32_t second = in[0];
        const uint8_t third = in[1];
        in += kTokenSize - 1;
        const uint32_t room = static_cast<uint32_t>(outEnd - out);
        if (token >= kFirstCopy) {
            const uint32_t distance = ((token & 0x0Fu) << 8) + second + 1;
            if (distance > static_cast<size_t>(out - destination))
                return false;
            const uint32_t count = uint32_t{third} + 1;
            const uint32_t n = count < room ? count : room;
            CopyExact(out, distance, n);
            out += n;
        } else {
            const uint32_t count = (uint32_t{token} << 8) + second + 1;
            const uint32_t n = count < room ? count : room;
            std::memset(out, third, n);
            out += n;
        }
    }
    return true;
}

size_t WalkPixelStream(PixelStreamWalk *walk, const uint8_t *source, size_t size)
{
    size_t at = 0;
    while (!walk->failed && walk->produced < walk->length && at < size) {
        const uint8_t token = source[at];
        if (token >= kFirstLiteral) {
            ++walk->produced;
            ++at;
            continue;
        }
        if (size - at < kTokenSize)
            break;  // the rest of the token comes with the next piece
        const uint32_t second = source[at + 1];
        const uint32_t third = source[at + 2];
        uint32_t count;
        if (token >= kFirstCopy) {
            const uint32_t distance = ((token & 0x0Fu) << 8) + second + 1;
            if (distance > walk->produced) {
                walk->failed = true;
                break;
            }
            count = third + 1;
        } else {
            count = (uint32_t{token} << 8) + second + 1;
        }
        const uint32_t room = walk->length - walk->produced;
        walk->produced += count < room ? count : room;
        at += kTokenSize;
    }
    return at;
}
