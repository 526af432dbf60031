// BMP synthesis through ConvertImageEntry: headers, palette, rows laid
// bottom-up, and the entries and blocks it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "base/byte_order.h"
#include "image/ipf_layout.h"
#include "plugin/zelpine.h"
#include "tests/image/image_test_support.h"
#include "roundtrip/pictures/ipf_encoder.h"

#if !defined(_WIN32)
#include "platform/emulation_control.h"
#endif

namespace {

// The subtraction of kBitmapHeadersSize from the front is unchecked: a shorter block would put the
// first iterator past the end. Callers therefore assert that the conversion succeeded before
// asking for the rows.
Bytes RowsOf(const Bytes &bmp) { return Bytes(bmp.begin() + kBitmapHeadersSize, bmp.end()); }

TEST(BitmapSynthesis, WritesBothHeaders)
{
    // Three 8-bit pixels pad to a row of 4 bytes, so two rows add 8 bytes to the 1078 that come
    // before them: 14 of file header, 40 of info header and 256 palette entries of 4 bytes.
    const Conversion converted = ConvertExactly(BuildLiteralIpf(3, 2, {0x20, 0x21, 0x22, 0x30, 0x31, 0x32}));
    ASSERT_EQ(converted.result, SPI_SUCCESS);
    // This must stop the test on a mismatch, because the loop below reads at fixed offsets without
    // checking the block's length.
    ASSERT_EQ(converted.bmp.size(), 1078u + 8);
    // Offsets count from the start of the file, so the info header's fields begin at 14. The
    // positive biHeight is what tells a reader that rows run bottom-up, and a biClrUsed of 0 with
    // 8 bits per pixel means all 256 palette entries are present.
    const struct {
        const char *field;
        uint32_t offset;
        uint32_t size;
        uint32_t value;
    } fields[] = {
        {"bfType", 0, 2, 0x4D42},       {"bfSize", 2, 4, 1078 + 8},  {"bfReserved1", 6, 2, 0},
        {"bfReserved2", 8, 2, 0},       {"bfOffBits", 10, 4, 1078},  {"biSize", 14, 4, 40},
        {"biWidth", 18, 4, 3},          {"biHeight", 22, 4, 2},      {"biPlanes", 26, 2, 1},
        {"biBitCount", 28, 2, 8},       {"biCompression", 30, 4, 0}, {"biSizeImage", 34, 4, 0},
        {"biXPelsPerMeter", 38, 4, 0},  {"biYPelsPerMeter", 42, 4, 0}, {"biClrUsed", 46, 4, 0},
        {"biClrImportant", 50, 4, 0},
    };
    for (const auto &field : fields) {
        const uint8_t *at = converted.bmp.data() + field.offset;
        EXPECT_EQ(field.size == 2 ? LoadU16(at) : LoadU32(at), field.value) << field.field;
    }
}

TEST(BitmapSynthesis, LaysRowsBottomUpWithZeroPadding)
{
    // The block starts out as 0xCC bytes, so the pad bytes are written.
    const Conversion narrow = ConvertExactly(BuildLiteralIpf(3, 2, {0x20, 0x21, 0x22, 0x30, 0x31, 0x32}));
    ASSERT_EQ(narrow.result, SPI_SUCCESS);
    // The picture's second row, 0x30 to 0x32, comes first in the file, and each row of 3 pixels is
    // followed by one zero byte.
    EXPECT_EQ(RowsOf(narrow.bmp), (Bytes{0x30, 0x31, 0x32, 0x00, 0x20, 0x21, 0x22, 0x00}));

    // A width that is a multiple of 4 leaves no pad bytes.
    const Conversion exact = ConvertExactly(
        BuildLiteralIpf(4, 3, {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33}));
    ASSERT_EQ(exact.result, SPI_SUCCESS);
    EXPECT_EQ(RowsOf(exact.bmp),
              (Bytes{0x30, 0x31, 0x32, 0x33, 0x20, 0x21, 0x22, 0x23, 0x10, 0x11, 0x12, 0x13}));

    // Values no literal carries arrive unmapped.
    const Conversion extremes = ConvertExactly(BuildLiteralIpf(5, 1, {0x00, 0x0F, 0xEF, 0xF0, 0xFF}));
    ASSERT_EQ(extremes.result, SPI_SUCCESS);
    EXPECT_EQ(RowsOf(extremes.bmp), (Bytes{0x00, 0x0F, 0xEF, 0xF0, 0xFF, 0x00, 0x00, 0x00}));
}

// The mask and the triples go into the entry as given; colours is the palette the BMP must then
// show, keyed by palette index.
struct PaletteCase {
    const char *name;
    // The 28 bytes hold 224 bits, one for each palette index from 16 to 239, the highest bit of a
    // byte first. Index 16 + 8 * n + k is therefore bit 0x80 >> k of byte n.
    std::array<uint8_t, 28> mask;
    Bytes triples;
    std::map<int, RgbColour> colours;  // every other entry is black
};

std::vector<PaletteCase> PaletteCases()
{
    PaletteCase everyBit{"every bit set", {}, {}, {}};
    everyBit.mask.fill(0xFF);
    // Triples are stored in rising index order with no gaps, so they are appended in the same
    // order as the bits they belong to. The three channels differ from each other at every index,
    // so swapped channels cannot go unnoticed; index 16 gives 16, 239 and 69.
    for (int index = 16; index <= 239; ++index) {
        const RgbColour colour{static_cast<uint8_t>(index), static_cast<uint8_t>(255 - index),
                               static_cast<uint8_t>(index ^ 0x55)};
        everyBit.triples.insert(everyBit.triples.end(), {colour.red, colour.green, colour.blue});
        everyBit.colours[index] = colour;
    }
    std::array<uint8_t, 28> only16{};
    only16[0] = 0x80;
    // Indices 23 and 24 sit on either side of a byte boundary: the lowest bit of byte 0, then the
    // highest bit of byte 1. Reading the bits of a byte in the wrong order would move both
    // colours.
    std::array<uint8_t, 28> only23And24{};
    only23And24[0] = 0x01;
    only23And24[1] = 0x80;
    // The last bit of the mask: 16 + 8 * 27 + 7 is 239.
    std::array<uint8_t, 28> only239{};
    only239[27] = 0x01;
    return {
        {"index 16", only16, {0x11, 0x12, 0x13}, {{16, {0x11, 0x12, 0x13}}}},
        {"indices 23 and 24", only23And24, {1, 2, 3, 4, 5, 6}, {{23, {1, 2, 3}}, {24, {4, 5, 6}}}},
        {"index 239", only239, {0xA0, 0xB0, 0xC0}, {{239, {0xA0, 0xB0, 0xC0}}}},
        {"no bit set", {}, {}, {}},
        everyBit,
    };
}

TEST(BitmapSynthesis, FillsThePaletteFromThePresenceMask)
{
    for (const PaletteCase &test : PaletteCases()) {
        SCOPED_TRACE(test.name);
        IpfFixture fixture;
        fixture.width = 4;
        fixture.height = 1;
        fixture.presenceMask = test.mask;
        fixture.triples = test.triples;
        // The first and last three bytes are fills of a single pixel, 0x00 and 0xFF. The two bytes
        // between are literals, stored 0x10 above their pixel value, so 0x20 gives 0x10 and 0xFF
        // gives 0xEF.
        fixture.stream = {0x00, 0x00, 0x00, 0x20, 0xFF, 0x00, 0x00, 0xFF};  // 00 10 EF FF
        const Conversion converted = ConvertExactly(BuildIpfEntry(fixture));
        ASSERT_EQ(converted.result, SPI_SUCCESS);
        for (int index = 0; index < 256; ++index) {
            const auto found = test.colours.find(index);
            const RgbColour colour = found == test.colours.end() ? RgbColour{} : found->second;
            // The palette starts behind the two headers, at 14 + 40. Its entries are blue, green,
            // red and a zero, the reverse of the red, green, blue order of the entry's triples.
            const uint8_t *quad = converted.bmp.data() + 54 + 4 * index;
            EXPECT_EQ(Bytes(quad, quad + 4), (Bytes{colour.blue, colour.green, colour.red, 0}))
                << "palette entry " << index;
        }
        // The pixels are decoded and laid out whatever the palette.
        EXPECT_EQ(RowsOf(converted.bmp), (Bytes{0x00, 0x10, 0xEF, 0xFF}));
    }
}

TEST(BitmapSynthesis, EmptyPictureIsHeadersAndPaletteOnly)
{
    // Either side being 0 leaves no pixels, even when the other is at its 16-bit maximum. The
    // headers must still carry both sizes as given.
    const struct {
        uint16_t width;
        uint16_t height;
    } sizes[] = {{0, 5}, {5, 0}, {0, 0}, {65535, 0}, {0, 65535}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        IpfFixture fixture;
        fixture.width = size.width;
        fixture.height = size.height;
        fixture.presenceMask[0] = 0x80;
        fixture.triples = {1, 2, 3};
        const Conversion converted = ConvertExactly(BuildIpfEntry(fixture));
        ASSERT_EQ(converted.result, SPI_SUCCESS);
        ASSERT_EQ(converted.bmp.size(), 1078u);
        EXPECT_EQ(LoadU32(converted.bmp.data() + 2), 1078u);
        EXPECT_EQ(LoadU32(converted.bmp.data() + 18), size.width);
        EXPECT_EQ(LoadU32(converted.bmp.data() + 22), size.height);
        // The mask's first bit gives palette index 16, whose entry lies at 54 + 4 * 16 = 118. The
        // triple 1, 2, 3 appears there reversed, which shows that the palette is filled even
        // without pixels.
        EXPECT_EQ(Bytes(converted.bmp.begin() + 118, converted.bmp.begin() + 122), (Bytes{3, 2, 1, 0}));
    }
}

// Takes its bytes by value, so the caller's entry stays whole and can be cut again. The size must
// not exceed the entry's, since resize would then append zeros instead of cutting.
Bytes Truncated(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The 3 x 2 picture's entry; its BMP has 1078 + 8 bytes.
Bytes SmallEntry() { return BuildLiteralIpf(3, 2, {0x20, 0x21, 0x22, 0x30, 0x31, 0x32}); }
constexpr int64_t kSmallBmpSize = 1078 + 8;

IpfFixture SmallFixture(const Bytes &stream)
{
    IpfFixture fixture;
    fixture.width = 3;
    fixture.height = 2;
    fixture.stream = stream;
    return fixture;
}

// blockSize is the size of the block offered for the BMP. Cases about a bad entry pass the right
// size for a 3 x 2 picture, so that the size cannot be the reason for the refusal.
struct RefusedEntry {
    const char *name;
    Bytes entry;
    int64_t blockSize;
};

std::vector<RefusedEntry> RefusedEntries()
{
    IpfFixture tripleless = SmallFixture({0x30, 0x31, 0x32, 0x40, 0x41, 0x42});
    tripleless.presenceMask.fill(0xFF);  // 672 bytes of triples that are not there
    // 64 + 36 is 100, which puts the bitmap chunk right behind the fixed head and inside the
    // entry. Only the triples, 224 * 3 bytes from offset 100, run past the end.
    tripleless.paletteLength = 36;
    IpfFixture farChunk = SmallFixture({0x30, 0x31, 0x32, 0x40, 0x41, 0x42});
    farChunk.paletteLength = 0xFFFFFFFF;  // beyond 4 GiB
    IpfFixture wrappingChunk = SmallFixture({0x30, 0x31, 0x32, 0x40, 0x41, 0x42});
    // With 32-bit arithmetic the chunk would seem to start at the entry's first byte, well within
    // bounds, so the refusal depends on the sum being formed in a wider type.
    wrappingChunk.paletteLength = 0xFFFFFFC0;  // 64 + L is 0 in 32 bits
    const Bytes small = SmallEntry();
    // The cuts follow the entry's layout: palette length at 60, presence mask at 70 to 97, triples
    // from 100, then a chunk head of 32 bytes. The 2 x 3 block has three rows of 4 bytes, 1090 in
    // all against 1086, so swapped sides are caught by size.
    return {
        {"stream one pixel short", BuildIpfEntry(SmallFixture({0x30, 0x31, 0x32, 0x40, 0x41})), kSmallBmpSize},
        {"stream ends inside a fill", BuildIpfEntry(SmallFixture({0x30, 0x31, 0x32, 0x40, 0x41, 0x00, 0x00})),
         kSmallBmpSize},
        {"copy before the start", BuildIpfEntry(SmallFixture({0x30, 0x10, 0x01, 0x04})), kSmallBmpSize},
        {"entry of no bytes", {}, kSmallBmpSize},
        {"entry ending before the palette length", Truncated(small, 60), kSmallBmpSize},
        {"entry ending inside the presence mask", Truncated(small, 90), kSmallBmpSize},
        {"entry ending before the triples", Truncated(small, 99), kSmallBmpSize},
        {"triples beyond the stored bytes", BuildIpfEntry(tripleless), kSmallBmpSize},
        {"bitmap chunk head cut short", Truncated(small, 100 + 31), kSmallBmpSize},
        {"bitmap chunk beyond 4 GiB", BuildIpfEntry(farChunk), kSmallBmpSize},
        {"bitmap chunk offset wrapping to 0", BuildIpfEntry(wrappingChunk), kSmallBmpSize},
        {"block one byte short", small, kSmallBmpSize - 1},
        {"block one byte long", small, kSmallBmpSize + 1},
        {"block of the 2 x 3 picture", small, BitmapFileSize(2, 3)},
        {"block of headers only", small, 1078},
    };
}

TEST(BitmapSynthesis, RefusesEntriesThatDoNotHoldTheirPictureAndBlocksOfAnotherSize)
{
    for (const RefusedEntry &test : RefusedEntries()) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ConvertExactly(test.entry, test.blockSize).result, SPI_UNKNOWN_FORMAT);
    }
}

// The number of triples an entry holds is the number of set bits of its
// mask; the layout fits only when they and the bitmap chunk's head do.
TEST(IpfLayout, CountsTheTriplesOfTheMaskAndFitsTheLayoutToThem)
{
    struct MaskCase {
        const char *name;
        uint8_t everyByte;
        uint32_t colours;
    };
    // Each pattern fills all 28 mask bytes, so the count is 28 times the bits set in one byte:
    // 0x0F has 4 and gives 112.
    const MaskCase cases[] = {
        {"no bit", 0x00, 0}, {"every bit", 0xFF, 224}, {"even bits", 0x55, 112},
        {"odd bits", 0xAA, 112}, {"low nibbles", 0x0F, 112}, {"top bit", 0x80, 28},
    };
    for (const MaskCase &test : cases) {
        SCOPED_TRACE(test.name);
        Bytes head(100, 0);
        std::fill(head.begin() + 70, head.begin() + 98, test.everyByte);
        EXPECT_EQ(IpfColourCount(head.data()), test.colours);
    }
    // Each bit is counted alone, then together with its mirror 223 - bit. The two always lie in
    // different bytes, n and 27 - n, so the count must add up across the mask.
    for (uint32_t bit = 0; bit < 224; ++bit) {
        Bytes head(100, 0);
        head[70 + bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
        ASSERT_EQ(IpfColourCount(head.data()), 1u) << "bit " << bit;
        head[70 + (223 - bit) / 8] |= static_cast<uint8_t>(1u << ((223 - bit) % 8));
        ASSERT_EQ(IpfColourCount(head.data()), bit == 223 - bit ? 1u : 2u) << "bits " << bit << " and " << 223 - bit;
    }

    // 5 triples, the bitmap chunk's head right behind them: 100 + 15 + 32.
    Bytes head(100, 0);
    head[70] = 0x1F;
    // The stored length counts from offset 64, so 51 places the chunk at 115, where the 15 bytes
    // of triples end.
    StoreU32(head.data() + 60, 100 + 15 - 64);
    // The vector holds only the 100 bytes of the fixed head while the size passed claims 147, so
    // the test relies on the check reading nothing beyond that head.
    EXPECT_TRUE(IpfLayoutFits(head.data(), 147));
    EXPECT_FALSE(IpfLayoutFits(head.data(), 146));
    // With the chunk placed first, the triples alone decide.
    StoreU32(head.data() + 60, 0);
    // A length of 0 places the chunk at 64 and ends its head at 96, before the triples end at 115.
    EXPECT_TRUE(IpfLayoutFits(head.data(), 115));
    EXPECT_FALSE(IpfLayoutFits(head.data(), 114));
}

TEST(BitmapSynthesis, RefusesAStreamCutAtEveryLength)
{
    // Literals, fills and near and far copies in one stream.
    std::mt19937 random(150);
    // The seed is fixed, so every run builds the same picture. Rows 0 to 9 are noise, rows 10 to
    // 19 two runs of 75 equal pixels each, and the rest repeats every 13 pixels across and every 3
    // rows down.
    const IndexedPicture picture = MakePicture(150, 40, [&random](uint32_t x, uint32_t y) {
        if (y < 10)
            return static_cast<uint8_t>(random());
        if (y < 20)
            return static_cast<uint8_t>(x < 75 ? 0x05 : 0x90);
        return static_cast<uint8_t>(((x % 13) * 17 + (y % 3)) | 0x20);
    });
    const Bytes entry = EncodeIpfImage(picture);
    // If the entry ended in a pad byte, cutting that byte alone would leave the stream complete,
    // and the last round of the loop would rightly convert.
    ASSERT_NE(entry.size(), BitmapFileSize(150, 40)) << "an entry of this size ends in a pad byte";
    const size_t streamStart = 100 + 3 * IpfColourCount(entry.data()) + 32;
    for (size_t size = streamStart; size < entry.size(); ++size) {
        ASSERT_EQ(ConvertExactly(Truncated(entry, size)).result, SPI_UNKNOWN_FORMAT)
            << "stream cut to " << size - streamStart << " of " << entry.size() - streamStart << " bytes";
    }
    // The uncut entry must convert to the same pixels, which shows that the refusals above come
    // from the cut and not from the entry itself.
    const Conversion whole = ConvertExactly(entry);
    ASSERT_EQ(whole.result, SPI_SUCCESS);
    EXPECT_EQ(ReadBmpContents(whole.bmp).pixels, picture.pixels);
}

#if !defined(_WIN32)
// The conversion allocates nothing and calls nothing of the system: its
// caller hands it the bytes and the scratch.
TEST(BitmapSynthesis, MakesNoPlatformCall)
{
    // The count covers everything after this reset, including building the entry, so the test's
    // own helpers must not reach the platform calls either.
    PlatformResetCallCounts();
    EXPECT_EQ(ConvertExactly(SmallEntry()).result, SPI_SUCCESS);
    EXPECT_EQ(PlatformCallCount(PlatformCall::Any), 0u);
}
#endif

}  // namespace
