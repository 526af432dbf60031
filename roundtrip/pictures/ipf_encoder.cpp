#include "roundtrip/pictures/ipf_encoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/byte_order.h"
#include "roundtrip/byte_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Token limits of the pixel stream.
constexpr size_t kWindow = 4096;       // farthest a copy reaches back
constexpr size_t kLongestCopy = 256;
constexpr size_t kLongestFill = 4096;
// A copy at distance 1 to 3 longer than 3 bytes reads bytes that a decoder
// moving four bytes at a time has not written yet; such repeats are fills,
// or copies from a multiple of their period.
constexpr size_t kNearestCopy = 4;
// A copy or fill takes three bytes and a literal one, so repeats of literal
// values shorter than this are not worth a token. Also the hashed prefix.
constexpr size_t kShortestRepeat = 4;
// Enough candidates to find the repeats of patterned pictures without
// crawling on noise of few values; the lookahead a pixel on only asks
// whether a clearly longer repeat is at hand.
constexpr int kChainDepth = 32;
constexpr int kLookaheadChainDepth = 8;
constexpr int kHashBits = 15;
constexpr int64_t kNoPosition = -1;

constexpr uint32_t kFormatDataSize = 36;
constexpr uint32_t kPaletteFixedSize = 36;  // bytes 64..99: 6 unused, 28 mask, 2 unused
constexpr uint32_t kBitmapHeadSize = 32;    // tag, length, width, height, 20 unused
constexpr uint32_t kBmpHeadersSize = 1078;  // what a BMP puts in front of its rows
constexpr int kFirstMaskedIndex = 16;
constexpr int kLastMaskedIndex = 239;

bool IsLiteralValue(uint8_t value) { return value >= 0x10 && value <= 0xEF; }

bool IsBlack(const RgbColour &colour)
{
    return colour.red == 0 && colour.green == 0 && colour.blue == 0;
}

// How many bytes from the start of a and b agree, at most limit.
size_t CommonLength(const uint8_t *a, const uint8_t *b, size_t limit)
{
    size_t length = 0;
    while (length + 8 <= limit) {
        uint64_t wordA;
        uint64_t wordB;
        std::memcpy(&wordA, a + length, 8);
        std::memcpy(&wordB, b + length, 8);
        if (wordA != wordB) {
            while (a[length] == b[length])
                ++length;
            return length;
        }
        length += 8;
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

struct Match {
    size_t length = 0;
    size_t distance = 0;
};

// Hash chains over the last kWindow positions, keyed by the next four pixels.
class Matcher {
public:
    Matcher(const uint8_t *pixels, size_t count)
        : pixels_(pixels), count_(count), heads_(size_t{1} << kHashBits, kNoPosition),
          previous_(kWindow, kNoPosition)
    {
    }

    // Enters the positions before end into the chains. Inside a run only its
    // first position goes in: the rest have the same key, and would push
    // older candidates, such as the row above, out of reach.
    void InsertBefore(size_t end)
    {
        for (; inserted_ < end; ++inserted_) {
            if (inserted_ + kShortestRepeat > count_)
                continue;
            if (inserted_ > 0 && std::memcmp(pixels_ + inserted_ - 1, pixels_ + inserted_, kShortestRepeat) == 0)
                continue;
            int64_t &head = heads_[HashAt(inserted_)];
            previous_[inserted_ % kWindow] = head;
            head = static_cast<int64_t>(inserted_);
        }
    }

    // The longest repeat at position, at least kShortestRepeat long, from a
    // distance of kNearestCopy to kWindow: from lastDistance, the distance
    // of the previous copy (pictures repeat the row above over and over),
    // or from the latest chainDepth candidates. Positions before it must be
    // entered.
    Match LongestAt(size_t position, int chainDepth, size_t lastDistance) const
    {
        Match best;
        if (position + kShortestRepeat > count_)
            return best;
        const size_t limit = std::min(kLongestCopy, count_ - position);
        const uint8_t *here = pixels_ + position;
        if (lastDistance >= kNearestCopy && lastDistance <= std::min(position, kWindow))
            best = {CommonLength(here - lastDistance, here, limit), lastDistance};
        if (best.length == limit)
            return best;
        int64_t candidate = heads_[HashAt(position)];
        for (int depth = 0; depth < chainDepth && candidate != kNoPosition; ++depth) {
            const size_t from = static_cast<size_t>(candidate);
            const size_t distance = position - from;
            if (distance > kWindow)
                break;
            const uint8_t *there = pixels_ + from;
            if (distance >= kNearestCopy && there[best.length] == here[best.length]) {
                const size_t length = CommonLength(there, here, limit);
                if (length > best.length) {
                    best = {length, distance};
                    if (length == limit)
                        break;
                }
            }
            const int64_t next = previous_[from % kWindow];
            if (next >= candidate)
                break;
            candidate = next;
        }
        if (best.length < kShortestRepeat)
            return {};
        return best;
    }

private:
    size_t HashAt(size_t position) const
    {
        const uint8_t *p = pixels_ + position;
        const uint32_t key = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                             (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        return (key * 2654435761u) >> (32 - kHashBits);
    }

    const uint8_t *pixels_;
    size_t count_;
    std::vector<int64_t> heads_;
    std::vector<int64_t> previous_;  // by position modulo kWindow
    size_t inserted_ = 0;
};

size_t RunLength(const uint8_t *pixels, size_t count, size_t position)
{
    const size_t limit = std::min(kLongestFill, count - position);
    size_t length = 1;
    while (length < limit && pixels[position + length] == pixels[position])
        ++length;
    return length;
}

void PutLiteral(Bytes *stream, uint8_t value) { stream->push_back(static_cast<uint8_t>(value + 0x10)); }

void PutFill(Bytes *stream, size_t count, uint8_t value)
{
    const size_t stored = count - 1;
    stream->push_back(static_cast<uint8_t>(stored >> 8));
    stream->push_back(static_cast<uint8_t>(stored));
    stream->push_back(value);
}

void PutCopy(Bytes *stream, const Match &match)
{
    const size_t stored = match.distance - 1;
    stream->push_back(static_cast<uint8_t>(0x10 | (stored >> 8)));
    stream->push_back(static_cast<uint8_t>(stored));
    stream->push_back(static_cast<uint8_t>(match.length - 1));
}

// Greedy parse with one step of lookahead: a copy waits a pixel when the
// next position repeats more.
Bytes EncodePixelStream(const uint8_t *pixels, size_t count)
{
    Bytes stream;
    stream.reserve(count / 2 + 16);
    Matcher matcher(pixels, count);
    size_t position = 0;
    size_t lastDistance = 0;
    while (position < count) {
        const uint8_t value = pixels[position];
        const size_t run = RunLength(pixels, count, position);
        Match match;
        if (run < kLongestCopy) {
            matcher.InsertBefore(position);
            match = matcher.LongestAt(position, kChainDepth, lastDistance);
        }
        if (run >= match.length && (run >= kShortestRepeat || !IsLiteralValue(value))) {
            PutFill(&stream, run, value);
            position += run;
            continue;
        }
        if (match.length >= kShortestRepeat) {
            if (IsLiteralValue(value) && match.length < kLongestCopy) {
                matcher.InsertBefore(position + 1);
                const Match next = matcher.LongestAt(position + 1, kLookaheadChainDepth, lastDistance);
                const size_t nextRun = RunLength(pixels, count, position + 1);
                if (std::max(next.length, nextRun) > match.length) {
                    PutLiteral(&stream, value);
                    ++position;
                    continue;
                }
            }
            PutCopy(&stream, match);
            lastDistance = match.distance;
            position += match.length;
            continue;
        }
        PutLiteral(&stream, value);
        ++position;
    }
    return stream;
}

}  // namespace

std::vector<uint8_t> EncodeIpfImage(const IndexedPicture &picture)
{
    const size_t pixelCount = size_t{picture.width} * picture.height;
    if (picture.pixels.size() != pixelCount)
        throw std::invalid_argument("picture has " + std::to_string(picture.pixels.size()) +
                                    " pixels, not " + std::to_string(picture.width) + " x " +
                                    std::to_string(picture.height));

    // Black needs no triple: an index without one shows black.
    Bytes presenceMask(28, 0);
    Bytes triples;
    for (int index = kFirstMaskedIndex; index <= kLastMaskedIndex; ++index) {
        const RgbColour &colour = picture.palette[index];
        if (IsBlack(colour))
            continue;
        const int bit = index - kFirstMaskedIndex;
        presenceMask[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
        triples.insert(triples.end(), {colour.red, colour.green, colour.blue});
    }

    const Bytes stream = EncodePixelStream(picture.pixels.data(), pixelCount);

    ByteWriter out;
    out.Reserve(100 + triples.size() + kBitmapHeadSize + stream.size() + 1);
    out.Text("RIFF").U32(0).Text("IPF ");  // the RIFF length is set below
    out.Text("fmt ").U32(kFormatDataSize).Fill(kFormatDataSize, 0);
    out.Text("pal ").U32(static_cast<uint32_t>(kPaletteFixedSize + triples.size()));
    out.Fill(6, 0).Raw(presenceMask).Fill(2, 0).Raw(triples);
    const size_t bitmapChunk = out.Size();
    out.Text("bmp ").U32(0).U16(picture.width).U16(picture.height);  // the chunk length is set below
    out.Fill(kBitmapHeadSize - 12, 0).Raw(stream);
    Bytes entry = out.Take();

    // An archive entry whose stored size equals the size of its BMP is
    // delivered as stored, unconverted; one byte after the stream, which no
    // reader looks at, keeps the two apart.
    const uint64_t stride = (uint64_t{picture.width} + 3) & ~uint64_t{3};
    if (entry.size() == stride * picture.height + kBmpHeadersSize)
        entry.push_back(0);

    if (entry.size() > 0xFFFFFFFFu)
        throw std::length_error("the IPF image would exceed 4 GiB");
    StoreU32(entry.data() + 4, static_cast<uint32_t>(entry.size() - 8));
    StoreU32(entry.data() + bitmapChunk + 4, static_cast<uint32_t>(entry.size() - bitmapChunk - 8));
    return entry;
}
