// Reading 8-bit BMP files as the packer does, and writing the sample's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "tests/support/fixtures.h"
#include "roundtrip/pictures/bmp_file.h"

namespace {

// A BMP file laid out field by field; by default a well-formed bottom-up
// 8-bit picture whose pixel at (x, y) is x + 10 * y.
struct BmpLayout {
    // The defaults describe a file of 1102 bytes: 14 of file header, 40 of info header, 1024 of
    // palette and three stored rows of 8. Each test changes only the fields it is about, and
    // BuildBmp writes them as they stand, consistent or not.
    uint32_t headerSize = 40;
    int32_t width = 5;
    int32_t height = 3;
    uint16_t planes = 1;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    // Signed and 64 bits wide, so that a negative marker and a large offset such as 0x7FFFFFF0
    // both fit.
    int64_t pixelOffset = -1;  // negative: right behind the palette
    size_t cutTo = SIZE_MAX;   // file length, to cut it short
};

// In the default 5 by 3 picture the values run from 0 to 24 without a repeat, so a swapped or
// shifted pixel shows. Larger pictures wrap at 256.
uint8_t PixelAt(int x, int y) { return static_cast<uint8_t>(x + 10 * y); }

// Lays the parts out in file order, then cuts the result to cutTo. Header fields that make no
// sense are still written; they only keep the pixel rows from being added.
Bytes BuildBmp(const BmpLayout &layout)
{
    const uint32_t colours = layout.coloursUsed == 0 ? 256 : layout.coloursUsed;
    // The palette written stops at 256 entries even when the header claims more: with coloursUsed
    // 257 only the count field is wrong. By default the palette ends at 14 + 40 + 1024 = 1078.
    const uint32_t paletteEnd = 14 + layout.headerSize + 4 * std::min<uint32_t>(colours, 256);
    const uint32_t pixelOffset =
        layout.pixelOffset >= 0 ? static_cast<uint32_t>(layout.pixelOffset) : paletteEnd;
    const int32_t rows = layout.height < 0 ? -layout.height : layout.height;
    // Rows are stored in multiples of four bytes, so a width of 5 gives 8. A negative width wraps
    // to a huge value here, which goes unused because such a layout is not drawable.
    const uint32_t stride = (static_cast<uint32_t>(layout.width) + 3) & ~3u;

    ByteWriter out;
    out.Text("BM").U32(0).U32(0).U32(pixelOffset);
    out.U32(layout.headerSize).U32(static_cast<uint32_t>(layout.width));
    out.U32(static_cast<uint32_t>(layout.height)).U16(layout.planes).U16(layout.bitCount);
    out.U32(layout.compression).U32(0).U32(0).U32(0).U32(layout.coloursUsed).U32(0);
    // A size below 40 still gets all 40 bytes of fields; only the size written in the header
    // differs.
    if (layout.headerSize > 40)
        out.Fill(layout.headerSize - 40, 0);
    for (uint32_t i = 0; i < std::min<uint32_t>(colours, 256); ++i)
        out.Raw({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7, 0});  // blue, green, red
    Bytes file = out.Get();
    // Pixel rows only where they can be laid out; offsets beyond a small
    // file are there to point past its end.
    const bool drawable = layout.width > 0 && rows > 0 && pixelOffset < (1u << 20);
    // Fills a gap between palette and pixels with 0xEE. An offset that lies inside the palette
    // moves nothing: the rows still follow the palette and only the header's offset points
    // elsewhere.
    if (drawable && pixelOffset > file.size())
        file.resize(pixelOffset, 0xEE);
    for (int32_t stored = 0; drawable && stored < rows; ++stored) {
        // A positive height stores the last row first: with three rows, stored row 0 is y = 2. A
        // negative height stores them in picture order.
        const int32_t y = layout.height < 0 ? stored : rows - 1 - stored;
        // The padding is 0xAB, a value outside the default picture's 0 to 24, so that padding
        // taken for pixels fails the comparison.
        for (uint32_t x = 0; x < stride; ++x)
            file.push_back(static_cast<int32_t>(x) < layout.width ? PixelAt(static_cast<int>(x), y) : 0xAB);
    }
    if (layout.cutTo < file.size())
        file.resize(layout.cutTo);
    return file;
}

// The sizes are asserted before any pixel is indexed. A failed ASSERT leaves only this helper, and
// the calling test goes on with its next line.
void ExpectDefaultPicture(const IndexedPicture &picture, const BmpLayout &layout)
{
    ASSERT_EQ(picture.width, layout.width);
    ASSERT_EQ(picture.height, layout.height < 0 ? -layout.height : layout.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            ASSERT_EQ(picture.pixels[static_cast<size_t>(y) * picture.width + x], PixelAt(x, y))
                << "pixel " << x << "," << y;
}

TEST(ReadIndexedBmp, ReadsRowsTopFirstWhicheverWayTheyAreStored)
{
    for (const int32_t height : {3, -3}) {
        BmpLayout layout;
        layout.height = height;
        IndexedPicture picture;
        std::string error;
        ASSERT_TRUE(ReadIndexedBmp(BuildBmp(layout), &picture, &error)) << error;
        ExpectDefaultPicture(picture, layout);
        EXPECT_EQ(picture.palette[1].blue, 1);
        EXPECT_EQ(picture.palette[1].green, 254);
        EXPECT_EQ(picture.palette[1].red, 7);
    }
}

TEST(ReadIndexedBmp, TakesAShortPaletteAndLeavesTheRestBlack)
{
    BmpLayout layout;
    layout.coloursUsed = 40;
    IndexedPicture picture;
    std::string error;
    ASSERT_TRUE(ReadIndexedBmp(BuildBmp(layout), &picture, &error)) << error;
    ExpectDefaultPicture(picture, layout);
    EXPECT_EQ(picture.palette[39].blue, 39);
    // Entry 40 would start at offset 214, where the pixel rows begin here. A reader that ran on
    // past the 40 stored colours would find green 21, not 0.
    EXPECT_EQ(picture.palette[40].green, 0);
    EXPECT_EQ(picture.palette[255].red, 0);
}

TEST(ReadIndexedBmp, AcceptsV4AndV5Headers)
{
    for (const uint32_t headerSize : {108u, 124u}) {
        BmpLayout layout;
        layout.headerSize = headerSize;
        IndexedPicture picture;
        std::string error;
        ASSERT_TRUE(ReadIndexedBmp(BuildBmp(layout), &picture, &error)) << headerSize << ": " << error;
        ExpectDefaultPicture(picture, layout);
    }
}

TEST(ReadIndexedBmp, PixelDataMayStartLaterThanThePalette)
{
    BmpLayout layout;
    // Puts the pixels at 1094, behind 16 filler bytes, so a reader that ignores the offset field
    // and starts at 1078 gets 0xEE for its first pixels.
    layout.pixelOffset = 14 + 40 + 1024 + 16;
    IndexedPicture picture;
    std::string error;
    ASSERT_TRUE(ReadIndexedBmp(BuildBmp(layout), &picture, &error)) << error;
    ExpectDefaultPicture(picture, layout);
}

struct RejectCase {
    std::string what;
    BmpLayout layout;
    std::string message;  // part of the error text
};

// GoogleTest finds this overload by argument type and prints the case's name in place of the
// object's raw bytes.
void PrintTo(const RejectCase &c, std::ostream *out) { *out << c.what; }

class RejectedBmpTest : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectedBmpTest, SaysWhyAndReadsNothingPastTheEnd)
{
    const RejectCase &c = GetParam();
    // A copy holds exactly the file's bytes, no spare capacity, so that a
    // read past the end shows under the sanitizers.
    const Bytes built = BuildBmp(c.layout);
    const Bytes file(built.begin(), built.end());
    IndexedPicture picture;
    std::string error;
    EXPECT_FALSE(ReadIndexedBmp(file, &picture, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. Fields the
// lambda leaves alone keep their well-formed defaults.
BmpLayout With(void (*change)(BmpLayout *))
{
    BmpLayout layout;
    change(&layout);
    return layout;
}

// The limits are tested one step beyond: 65536 against 65535, 257 colours against 256, a file of
// 1101 bytes where 1102 are needed, and a palette ending at 1077 instead of 1078. The oversized
// pictures are one pixel in the other direction, which keeps their files small.
INSTANTIATE_TEST_SUITE_P(
    Malformed, RejectedBmpTest,
    testing::Values(
        RejectCase{"24-bit", With([](BmpLayout *l) { l->bitCount = 24; }), "24-bit"},
        RejectCase{"4-bit", With([](BmpLayout *l) { l->bitCount = 4; }), "only 8-bit"},
        RejectCase{"RLE8", With([](BmpLayout *l) { l->compression = 1; }), "RLE"},
        RejectCase{"bit fields", With([](BmpLayout *l) { l->compression = 3; }), "compression 3"},
        RejectCase{"OS/2 header", With([](BmpLayout *l) { l->headerSize = 12; }), "OS/2"},
        RejectCase{"odd header", With([](BmpLayout *l) { l->headerSize = 64; }), "64 bytes"},
        RejectCase{"two planes", With([](BmpLayout *l) { l->planes = 2; }), "planes"},
        RejectCase{"zero width", With([](BmpLayout *l) { l->width = 0; }), "no picture"},
        RejectCase{"negative width", With([](BmpLayout *l) { l->width = -5; }), "no picture"},
        RejectCase{"zero height", With([](BmpLayout *l) { l->height = 0; }), "no picture"},
        RejectCase{"too wide", With([](BmpLayout *l) { l->width = 65536; l->height = 1; }), "65535"},
        RejectCase{"too tall top-down", With([](BmpLayout *l) { l->width = 1; l->height = -65536; }),
                   "65535"},
        RejectCase{"too many colours", With([](BmpLayout *l) { l->coloursUsed = 257; }), "257"},
        RejectCase{"pixels inside the palette", With([](BmpLayout *l) { l->pixelOffset = 100; }),
                   "inside the headers or palette"},
        RejectCase{"pixels past the end", With([](BmpLayout *l) { l->pixelOffset = 0x7FFFFFF0; }),
                   "cut short in its pixel rows"},
        RejectCase{"last row cut", With([](BmpLayout *l) { l->cutTo = 14 + 40 + 1024 + 8 * 3 - 1; }),
                   "cut short in its pixel rows"},
        RejectCase{"palette cut", With([](BmpLayout *l) { l->cutTo = 14 + 40 + 1023; }),
                   "cut short in its palette"},
        RejectCase{"header cut", With([](BmpLayout *l) { l->cutTo = 30; }), "cut short in its headers"},
        RejectCase{"no signature", With([](BmpLayout *l) { l->cutTo = 1; }), "not a BMP"}));

// The text is 30 bytes long, the same length as the "header cut" case, yet must get a different
// message: the signature has to be judged before the missing header bytes.
TEST(ReadIndexedBmp, RejectsAFileWithoutTheSignature)
{
    IndexedPicture picture;
    std::string error;
    EXPECT_FALSE(ReadIndexedBmp(BytesOf("MB and then some bytes of text"), &picture, &error));
    EXPECT_NE(error.find("not a BMP"), std::string::npos) << error;
}

TEST(WriteIndexedBmp, WritesAFileThatReadsBackWithEveryPixelAndColour)
{
    IndexedPicture picture;
    picture.width = 7;  // three bytes of padding per row
    picture.height = 4;
    // The values go up to 27 * 9 = 243, so no two pixels are equal.
    for (int i = 0; i < 28; ++i)
        picture.pixels.push_back(static_cast<uint8_t>(i * 9));
    // The three channels differ from one another in every entry, so exchanged channels cannot go
    // unnoticed.
    for (int i = 0; i < 256; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), static_cast<uint8_t>(i ^ 0x55),
                                       static_cast<uint8_t>(255 - i)};
    const Bytes file = WriteIndexedBmp(picture);
    ASSERT_EQ(file.size(), 14u + 40 + 1024 + 8 * 4);
    // Bottom-up: the first stored row is the picture's last, padded with zeros.
    EXPECT_EQ(file[1078], picture.pixels[21]);
    EXPECT_EQ(file[1078 + 7], 0);

    IndexedPicture back;
    std::string error;
    ASSERT_TRUE(ReadIndexedBmp(file, &back, &error)) << error;
    EXPECT_EQ(back.width, picture.width);
    EXPECT_EQ(back.height, picture.height);
    EXPECT_EQ(back.pixels, picture.pixels);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(back.palette[i].red, picture.palette[i].red);
        EXPECT_EQ(back.palette[i].green, picture.palette[i].green);
        EXPECT_EQ(back.palette[i].blue, picture.palette[i].blue);
    }
}

}  // namespace
