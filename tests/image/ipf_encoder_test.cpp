// The IPF encoder: the layout it writes, its token stream, and pictures
// that come back whole through the module's conversion.

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "base/byte_order.h"
#include "image/ipf_layout.h"
#include "plugin/zelpine.h"
#include "tests/image/image_test_support.h"
#include "roundtrip/pictures/ipf_encoder.h"
#include "tools/authoring/one_byte_decoder.h"

namespace {

// Encodes pictures and examines the resulting entries in three ways: at fixed byte offsets, by
// walking the token stream without producing pixels, and by decoding back to pixels. The walk
// begins at StreamStart, which takes the colour count from the entry itself, because the stream
// moves with the number of stored colours. CountTokens reduces an entry to totals, from which two
// tests judge whether the stream is exact and how its repeats were coded. Most pictures are looked
// up or looped over from VariedPictures, while the padding test builds one whose encoded size is
// planned to the byte.
bool TagAt(const Bytes &bytes, size_t offset, const char *tag)
{
    return offset + 4 <= bytes.size() && std::equal(tag, tag + 4, bytes.begin() + offset);
}

// The 100 bytes are the RIFF header (12), the fmt chunk (8 + 36), the pal chunk's header (8) and
// the 36 bytes ahead of its colours. The 32 after the colours hold the bitmap chunk's header, the
// picture size and 20 zero bytes, so three colours put the stream at 141.
size_t StreamStart(const Bytes &entry) { return 100 + 3 * IpfColourCount(entry.data()) + 32; }

TEST(IpfEncoder, WritesTheLayoutTheModuleReads)
{
    IndexedPicture picture = MakePicture(5, 3, [](uint32_t x, uint32_t y) {
        return static_cast<uint8_t>(0x40 + x + 8 * y);
    });
    // Starting from black leaves just the colours set below to be stored. No pixel uses 16, 100 or
    // 239, as the values run from 64 to 84, so the mask has to follow the palette and not the
    // pixels.
    picture.palette.fill(RgbColour{});
    picture.palette[3] = {9, 9, 9};      // no bit below 16
    picture.palette[16] = {1, 2, 3};
    picture.palette[100] = {0, 0, 1};
    picture.palette[239] = {250, 0, 0};
    picture.palette[240] = {7, 7, 7};    // no bit above 239
    const Bytes entry = EncodeIpfImage(picture);

    // Stops the test on a short entry, since the checks below read fixed offsets up to 141.
    ASSERT_GE(entry.size(), 100u + 9 + 32);
    EXPECT_TRUE(TagAt(entry, 0, "RIFF"));
    EXPECT_EQ(LoadU32(entry.data() + 4), entry.size() - 8);
    EXPECT_TRUE(TagAt(entry, 8, "IPF "));
    EXPECT_TRUE(TagAt(entry, 12, "fmt "));
    EXPECT_EQ(LoadU32(entry.data() + 16), 36u);
    EXPECT_EQ(Bytes(entry.begin() + 20, entry.begin() + 56), Bytes(36, 0));
    EXPECT_TRUE(TagAt(entry, 56, "pal "));
    EXPECT_EQ(LoadU32(entry.data() + 60), 36u + 9);

    Bytes mask(28, 0);
    mask[0] = 0x80;                          // 16
    // Bits run from the highest of each byte down: 100 - 16 = 84 falls in byte 10 at bit 4 from
    // the top, giving 0x08.
    mask[(100 - 16) / 8] = 0x80 >> (100 - 16) % 8;
    mask[27] = 0x01;                         // 239
    EXPECT_EQ(Bytes(entry.begin() + 70, entry.begin() + 98), mask);
    EXPECT_EQ(Bytes(entry.begin() + 100, entry.begin() + 109), (Bytes{1, 2, 3, 0, 0, 1, 250, 0, 0}));

    // The palette data starts at 64 and is 45 bytes long, so the next chunk begins at the odd
    // offset 109 with no pad byte between them.
    const size_t chunk = 109;
    EXPECT_TRUE(TagAt(entry, chunk, "bmp "));
    EXPECT_EQ(LoadU32(entry.data() + chunk + 4), entry.size() - chunk - 8);
    EXPECT_EQ(LoadU16(entry.data() + chunk + 8), 5u);
    EXPECT_EQ(LoadU16(entry.data() + chunk + 10), 3u);
    EXPECT_EQ(Bytes(entry.begin() + chunk + 12, entry.begin() + chunk + 32), Bytes(20, 0));

    EXPECT_EQ(EncodeIpfImage(picture), entry) << "the same picture gives the same bytes";
}

TEST(IpfEncoder, PicturesComeBackWholeThroughTheConversion)
{
    for (const NamedPicture &named : VariedPictures()) {
        SCOPED_TRACE(named.name);
        const IndexedPicture &picture = named.picture;
        const Conversion converted = ConvertExactly(EncodeIpfImage(picture));
        ASSERT_EQ(converted.result, SPI_SUCCESS);
        const BmpContents contents = ReadBmpContents(converted.bmp);
        EXPECT_EQ(contents.width, picture.width);
        EXPECT_EQ(contents.height, picture.height);
        EXPECT_EQ(contents.pixels, picture.pixels);
        EXPECT_EQ(contents.palette, ShownPalette(picture));
        EXPECT_TRUE(contents.padIsZero);
    }
}

// The tokens of a stream, read as the decoder reads them.
struct TokenCounts {
    size_t literals = 0;
    size_t fills = 0;
    size_t copies = 0;
    size_t shortWideCopies = 0;  // distance 1 to 3, more than 3 bytes
    size_t pixels = 0;
    bool wellFormed = true;
};

// Sums what each token stands for at full length, without keeping pixel values. A distance that is
// too great clears wellFormed but the walk goes on; a token cut by the end of the entry stops it.
TokenCounts CountTokens(const Bytes &entry)
{
    TokenCounts counts;
    for (size_t at = StreamStart(entry); at < entry.size();) {
        const uint8_t token = entry[at];
        if (token >= 0x20) {
            ++counts.literals;
            ++counts.pixels;
            ++at;
            continue;
        }
        // Tokens below 0x20 take three bytes, so this check must come before the reads at at + 1
        // and at + 2.
        if (at + 3 > entry.size()) {
            counts.wellFormed = false;
            break;
        }
        if (token >= 0x10) {
            // Distance and count are both stored less one: the bytes 10 03 07 mean 8 pixels from 4
            // back.
            const size_t distance = ((token & 0x0F) << 8) + entry[at + 1] + 1;
            const size_t count = entry[at + 2] + 1;
            ++counts.copies;
            // Compares with the pixels before this token, so it has to precede the addition below;
            // a copy as the first token fails here.
            counts.wellFormed = counts.wellFormed && distance <= counts.pixels;
            if (distance < 4 && count > 3)
                ++counts.shortWideCopies;
            counts.pixels += count;
        } else {
            ++counts.fills;
            // The first two bytes are the count less one, at most 0F FF for 4096 pixels; the third
            // is the value, which the count does not need.
            counts.pixels += (size_t{token} << 8) + entry[at + 1] + 1;
        }
        at += 3;
    }
    return counts;
}

TEST(IpfEncoder, StreamEndsWithItsLastPixelAndAvoidsShortWideCopies)
{
    // A decoder that moves four bytes at a time reads unwritten bytes in a
    // copy from 1 to 3 back of more than 3 bytes; no such copy is made.
    for (const NamedPicture &named : VariedPictures()) {
        SCOPED_TRACE(named.name);
        const TokenCounts counts = CountTokens(EncodeIpfImage(named.picture));
        EXPECT_TRUE(counts.wellFormed);
        // Tokens are counted uncut, so a last token running past the picture makes the sum too
        // large. A spare byte after the stream would also fail, as an extra literal or as a cut
        // token.
        EXPECT_EQ(counts.pixels, named.picture.pixels.size()) << "no token is cut, none follows";
        EXPECT_EQ(counts.shortWideCopies, 0u);
    }
}

TEST(IpfEncoder, RepeatsBecomeFillsAndCopies)
{
    const std::vector<NamedPicture> pictures = VariedPictures();
    // Returns references into pictures, which must therefore outlive their use. An unknown name
    // throws, so a renamed picture fails the test instead of being passed over.
    auto find = [&pictures](const std::string &name) -> const IndexedPicture & {
        for (const NamedPicture &named : pictures) {
            if (named.name == name)
                return named.picture;
        }
        throw std::invalid_argument(name);
    };
    const struct {
        const char *picture;
        // An upper bound in bytes. Each pixel before the first usable repeat is allowed 3 bytes,
        // the cost of a fill of one; period 3 needs 6 such pixels, as 3 is too near and 6 is the
        // next multiple. The + 1 after a division allows for a partial last token.
        size_t longestStream;
    } cases[] = {
        {"flat literal value", 3 * (640 * 480 / 4096 + 1)},
        // The first repeat at a distance of 4 or more, then the longest copies.
        {"period 1", 3},
        {"period 2", 4 * 3 + 3 * (99 * 41 / 256 + 1)},
        {"period 3", 6 * 3 + 3 * (100 * 41 / 256 + 1)},
        {"period 4", 4 * 3 + 3 * (101 * 41 / 256 + 1)},
        {"period 5", 5 * 3 + 3 * (102 * 41 / 256 + 1)},
        {"period 4096", 4096 * 3 + 3 * (20000 / 256 + 1)},
        {"runs longer than a fill", 100},
        {"noise of literal values", 128 * 64},  // nothing to gain, nothing lost
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.picture);
        const Bytes entry = EncodeIpfImage(find(test.picture));
        EXPECT_LE(entry.size() - StreamStart(entry), test.longestStream);
    }

    const TokenCounts mixed = CountTokens(EncodeIpfImage(find("flat areas")));
    EXPECT_GT(mixed.fills, 0u);
    EXPECT_GT(mixed.copies, 0u);
    const TokenCounts noise = CountTokens(EncodeIpfImage(find("noise of all values")));
    EXPECT_GT(noise.literals, 0u);
    // Literals reach only the values 0x10 to 0xEF, so noise over all values needs fills even where
    // nothing repeats.
    EXPECT_GT(noise.fills, 0u);
}

TEST(IpfEncoder, PadsAnEntryThatWouldHaveItsBmpSize)
{
    // Noise that never repeats four pixels, 473 of its 948 pixels values
    // that only a fill gives: a tight entry of 132 + 475 + 3 * 473 bytes is
    // 2026, the size of the BMP, and the archive would deliver it as stored.
    std::mt19937 random(2026);
    // The sizes hold only for this sequence of draws: another seed or order of calls could produce
    // a repeat that shortens the stream.
    IndexedPicture picture = MakePicture(4, 237, [&random](uint32_t x, uint32_t y) {
        const uint32_t i = y * 4 + x;
        // Picks the odd positions 1 to 945, which are 473 pixels; the other 475 take one byte
        // each.
        if (i % 2 == 1 && i < 946) {
            const uint32_t k = random() % 32;
            // Maps 0 to 15 onto themselves and 16 to 31 onto 240 to 255, the values outside the
            // literals' range.
            return static_cast<uint8_t>(k < 16 ? k : 224 + k);
        }
        return static_cast<uint8_t>(0x10 + random() % 224);
    });
    // With no colour stored, the stream starts at 132, as the sum above assumes.
    picture.palette.fill(RgbColour{});
    const Bytes entry = EncodeIpfImage(picture);
    ASSERT_EQ(BitmapFileSize(4, 237), 2026u);
    EXPECT_EQ(entry.size(), 2027u);
    // The RIFF size takes in the added byte too.
    EXPECT_EQ(LoadU32(entry.data() + 4), entry.size() - 8);
    // The stream decodes without the extra byte.
    const size_t start = StreamStart(entry);
    Bytes pixels(picture.pixels.size());
    EXPECT_TRUE(DecodePixelStreamOneByteAtATime(pixels.data(), static_cast<uint32_t>(pixels.size()),
                                                entry.data() + start, entry.size() - start - 1));
    EXPECT_EQ(pixels, picture.pixels);
}

TEST(IpfEncoder, RefusesPixelsThatDoNotMatchTheSize)
{
    IndexedPicture picture;
    picture.width = 3;
    picture.height = 3;
    // One pixel fewer than 3 x 3 needs.
    picture.pixels.assign(8, 0x20);
    EXPECT_THROW(EncodeIpfImage(picture), std::invalid_argument);
}

}  // namespace
