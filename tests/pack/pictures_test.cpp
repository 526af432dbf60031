// The picture codecs: what they write reads back exactly, the kinds of file
// they take and refuse (the same natively through libpng and under Windows
// through the imaging component), truecolour back into a palette.
#include <gtest/gtest.h>

#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "roundtrip/pictures/pictures.h"

namespace {

// A picture whose indices run beyond 16-239 and whose 256 palette entries all differ, so an index
// or entry that moves on the way through a file shows up.
IndexedPicture Picture(uint16_t width, uint16_t height)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    // The cast keeps the low byte: pixel 9 is 279 + 1 = 280, stored as 24. The i / 7 term shifts
    // the pattern as it goes, so it does not simply step by 31.
    for (uint32_t i = 0; i < uint32_t{width} * height; ++i)
        picture.pixels.push_back(static_cast<uint8_t>(i * 31 + i / 7));
    // The low byte of ~i is 255 - i. Red alone makes each entry distinct. Entries outside 16-239
    // get colours too, entry 0 being (0, 0, 255): a PNG or BMP can hold them, though an IPF could
    // not.
    for (uint32_t i = 0; i < 256; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(~i)};
    return picture;
}

// Compares all 256 entries, used by a pixel or not, since an edit of an unused entry counts too.
// EXPECT rather than ASSERT, so one run shows all the differences.
void ExpectSamePicture(const IndexedPicture &a, const IndexedPicture &b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.pixels, b.pixels);
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_TRUE(SameColour(a.palette[i], b.palette[i])) << "palette entry " << i;
}

// Each picture goes through encoding, sniffing, decoding and indexing, and has to come out with
// the same indices and palette.
TEST(Pictures, WhatTheyWriteReadsBackExactly)
{
    for (const PictureFormat format : {PictureFormat::Png, PictureFormat::Bmp}) {
        // BMP rows are padded to 4 bytes: widths 1, 3 and 257 need padding and 64 needs none. 257
        // also takes more than one byte to write.
        for (const auto &size : {std::pair<uint16_t, uint16_t>{1, 1}, {3, 2}, {257, 3}, {64, 64}}) {
            SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second) +
                         (format == PictureFormat::Png ? " PNG" : " BMP"));
            const IndexedPicture picture = Picture(size.first, size.second);
            Bytes file;
            std::string error;
            ASSERT_TRUE(EncodePictureFile(format, picture, &file, &error)) << error;
            PictureFormat sniffed;
            // Fatal because sniffed has no value until the sniffing succeeds.
            ASSERT_TRUE(SniffPictureFormat(file, &sniffed));
            EXPECT_EQ(sniffed, format);
            DecodedPicture decoded;
            ASSERT_TRUE(DecodePictureFile(file, &decoded, &error)) << error;
            // A truecolour result could still regain its indices by colour in IndexPicture, so the
            // kind is checked on its own.
            EXPECT_TRUE(decoded.indexed);
            IndexedPicture back;
            ASSERT_TRUE(IndexPicture(decoded, picture, &back, &error)) << error;
            ExpectSamePicture(back, picture);
        }
    }
}

// The picture the fixture files under tests/pack/pictures were drawn from:
// 5 x 3, index 16 + (13 * i) mod 224, entry i of 16-239 (i, 255 - i, 7i).
IndexedPicture FixtureOriginal()
{
    IndexedPicture picture;
    picture.width = 5;
    picture.height = 3;
    // The indices run 16, 29, 42 up to 198. With 15 pixels the modulo never wraps, so all are
    // distinct, and with them their colours; that is why a truecolour fixture can be held to the
    // very indices.
    for (uint32_t i = 0; i < 15; ++i)
        picture.pixels.push_back(static_cast<uint8_t>(16 + (i * 13) % 224));
    for (uint32_t i = 16; i <= 239; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                       static_cast<uint8_t>((i * 7) & 255)};
    return picture;
}

// Each fixture is decoded and then indexed against FixtureOriginal(); it has to be taken with the
// right colours or refused with the text given.
TEST(Pictures, TakeAndRefuseTheSameKindsOfPng)
{
    // A 16-bit channel equals an 8-bit one when both its bytes are the same. Pixel (1, 0) is index
    // 29, colour #1DE2CB, or 1D1D E2E2 CBCB in 16 bits; red 1D1E is one off and has to be refused,
    // not rounded. The 16-bit file expected to be taken must stay on that scale.
    struct Case {
        const char *file;
        const char *refusal;  // part of the message; null: taken, with the original's colours
    } cases[] = {
        {"indexed8.png", nullptr},
        {"interlaced.png", nullptr},
        {"indexed4.png", nullptr},
        {"indexed2.png", nullptr},
        {"indexed1.png", nullptr},
        {"truecolour.png", nullptr},
        {"opaque_rgba.png", nullptr},
        {"grey8.png", "14 colours are not in the original palette, first at (1, 0) #0A0A0A"},
        {"transparent.png", "transparent"},
        {"rgb_trns.png", "transparent"},
        {"grey4.png", "1 colour is not in the original palette, at (0, 0) #FFFFFF"},
        {"foreign_colours.png", "2 colours are not in the original palette, first at (1, 1) #010203, (2, 1) #040506;"},
        {"grey16.png", "14 pixels have colours of 16 bits a channel that no 8-bit colour is, first at (1, 0) #03E803E803E8"},
        {"truncated.png", "not a readable PNG"},
        {"rgba16.png", nullptr},
        {"indexed_trns_opaque.png", nullptr},
        {"rgb16_off_scale.png", "2 pixels have colours of 16 bits a channel that no 8-bit colour is, first at (1, 0) "
                                "#1D1EE2E2CBCB, (3, 2) #B9B946460F8F"},
        {"indexed_trns.png", "1 pixel is transparent or partly so, first at (0, 0)"},
        {"grey_alpha.png", "1 pixel is transparent or partly so, first at (4, 1)"},
    };
    const IndexedPicture original = FixtureOriginal();
    for (const Case &example : cases) {
        SCOPED_TRACE(example.file);
        const Bytes file = ReadWholeFile(std::string(ZELPINE_PACK_TEST_PICTURES) + example.file);
        ASSERT_FALSE(file.empty());
        DecodedPicture decoded;
        IndexedPicture picture;
        std::string error;
        // IndexPicture runs only on a decoded picture. Either step may refuse, and both write to
        // the same error, so a row need not say which one it means.
        const bool taken = DecodePictureFile(file, &decoded, &error) && IndexPicture(decoded, original, &picture, &error);
        if (example.refusal != nullptr) {
            EXPECT_FALSE(taken);
            EXPECT_NE(error.find(example.refusal), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(taken) << error;
        ASSERT_EQ(picture.pixels.size(), original.pixels.size());
        const std::string name = example.file;
        // These files hold a cut-down palette, so they are checked against their own pattern, not
        // the original's pixels. name[7] is the digit after "indexed": 4 gives 16 colours and
        // pixels 0 to 14, while 2 gives 4 colours and pixels 0 1 2 3 0 and so on.
        if (name == "indexed4.png" || name == "indexed2.png" || name == "indexed1.png") {
            // The first 2^bits colours of the fixture's palette, entries 0 on of the file.
            const size_t colours = size_t{1} << (name[7] - '0');
            for (size_t i = 0; i < picture.pixels.size(); ++i)
                EXPECT_EQ(picture.pixels[i], i % colours);
            // Entry 1 has the colour of the original's 17, which shows that the palette comes from
            // the file and is not replaced by the original's.
            EXPECT_TRUE(SameColour(picture.palette[1], original.palette[17]));
            continue;
        }
        // Compared by colour, since an indexed file may number its colours in its own way.
        for (size_t i = 0; i < picture.pixels.size(); ++i)
            EXPECT_TRUE(SameColour(picture.palette[picture.pixels[i]], original.palette[original.pixels[i]])) << i;
        if (!decoded.indexed) {
            EXPECT_EQ(picture.pixels, original.pixels);  // truecolour back to the very indices
        }
    }
}

TEST(Pictures, TruecolourPrefersTheOriginalIndexWhereColoursRepeat)
{
    IndexedPicture original;
    original.width = 3;
    original.height = 1;
    // 100 and 200 get the same colour below, and 3 is one of many black entries, so colour alone
    // could not tell which index was meant.
    original.pixels = {200, 3, 100};
    original.palette[100] = RgbColour{1, 2, 3};
    original.palette[200] = RgbColour{1, 2, 3};
    DecodedPicture decoded;
    decoded.width = 3;
    decoded.height = 1;
    // The colours of 200, 3 and 100 in turn; each equals the colour of the original's index at
    // that place, so all three indices have to come back as they were.
    decoded.colours = {RgbColour{1, 2, 3}, RgbColour{}, RgbColour{1, 2, 3}};
    IndexedPicture picture;
    std::string error;
    ASSERT_TRUE(IndexPicture(decoded, original, &picture, &error)) << error;
    EXPECT_EQ(picture.pixels, (std::vector<uint8_t>{200, 3, 100}));
    // Elsewhere the first index of 16-239 with the colour: 100, never black 0.
    decoded.colours = {RgbColour{}, RgbColour{1, 2, 3}, RgbColour{1, 2, 3}};
    // Entry 5 is black, so it still fits pixel 0 and is kept. It does not fit the other two, which
    // take 100, the lower of the two entries with their colour.
    original.pixels = {5, 5, 5};
    ASSERT_TRUE(IndexPicture(decoded, original, &picture, &error)) << error;
    EXPECT_EQ(picture.pixels, (std::vector<uint8_t>{5, 100, 100}));
}

TEST(Pictures, NameTheColoursAnIpfCannotStore)
{
    IndexedPicture picture;
    picture.width = 6;
    picture.height = 1;
    // Indices from both sides of 16-239. 15 and 16 sit at its lower edge: 15 is left black and 16
    // gets a colour, so neither may be named.
    picture.pixels = {0, 3, 15, 16, 241, 242};
    picture.palette[3] = RgbColour{1, 0, 0};
    picture.palette[16] = RgbColour{1, 0, 0};
    picture.palette[241] = RgbColour{0, 0, 1};
    picture.palette[242] = RgbColour{0, 1, 0};
    picture.palette[250] = RgbColour{0, 1, 0};  // not used by any pixel
    // Left are the used entries outside 16-239 that are not black. 241 and 242 are neighbours, but
    // a run of two is listed singly.
    EXPECT_EQ(DescribeIndices(UnstorableColoursInUse(picture)), "3, 241, 242");
    // Runs of three or more as ranges, two neighbours listed.
    EXPECT_EQ(DescribeIndices({0, 1, 2, 3, 9, 20, 21, 240, 241, 242}), "0-3, 9, 20, 21, 240-242");
}

}  // namespace

namespace {

// A BMP of an 8-bit info header, the palette's colours (i, i, i) and the
// given pixel bytes.
Bytes BmpFile(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t colours,
              const Bytes &pixels)
{
    // A file header of 14 bytes, an info header of 40, then four bytes for each colour, all zero
    // until filled in; fields not set below stay 0.
    Bytes file(14 + 40 + 4 * colours, 0);
    file[0] = 'B';
    file[1] = 'M';
    // Writes the value low byte first, as BMP fields are stored, whatever the machine's own byte
    // order.
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put32(2, static_cast<uint32_t>(file.size() + pixels.size()));
    // The pixels are not appended yet, so the present size is their offset: 54 + 64 = 118 with 16
    // colours.
    put32(10, static_cast<uint32_t>(file.size()));
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A negative height keeps its two's complement bits, -2 becoming 0xFFFFFFFE; that is how a BMP
    // says its top row comes first.
    put32(22, static_cast<uint32_t>(height));
    file[26] = 1;
    file[28] = static_cast<uint8_t>(bits);
    put32(30, compression);
    // Written as given, even when it does not suit the bits, so that a case can declare 3 colours
    // at 1 bit.
    put32(46, colours);
    // Equal channels make their order in the file irrelevant. The fourth byte of each entry stays
    // 0.
    for (uint32_t i = 0; i < colours; ++i)
        file[54 + 4 * i] = file[55 + 4 * i] = file[56 + 4 * i] = static_cast<uint8_t>(i);
    // Appended as they are: the caller supplies the row padding or the run-length codes.
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

TEST(Pictures, IndexedBmpOfEveryDepthAndRunLengths)
{
    // At 1 bit 0xA0 is 1010, the bottom row, and 0x50 is 0101, the top one. The refused runs break
    // a 4 x 2 picture: a run of 5 in a row of 4, a jump up 9 rows, a literal of 4 with 2 bytes
    // left, or data that stops without the end code 0, 1.
    struct Case {
        const char *what;
        Bytes file;
        std::vector<uint8_t> indices;  // top row first; empty: refused
    } cases[] = {
        // 4 x 2, bottom row first, rows padded to 4 bytes.
        {"1 bit", BmpFile(4, 2, 1, 0, 2, {0xA0, 0, 0, 0, 0x50, 0, 0, 0}), {0, 1, 0, 1, 1, 0, 1, 0}},
        {"4 bits, top row first", BmpFile(4, -2, 4, 0, 16, {0x12, 0x3F, 0, 0, 0xF0, 0x0E, 0, 0}),
         {1, 2, 3, 15, 15, 0, 0, 14}},
        // RLE8: a run of 3 of 7 and one literal, end of line; a jump of one
        // pixel (left 0), a literal of 3 (padded), end of bitmap.
        {"RLE8", BmpFile(4, 2, 8, 1, 10, {3, 7, 0, 0, 0, 2, 1, 0, 0, 3, 4, 5, 6, 0, 0, 1}),
         {0, 4, 5, 6, 7, 7, 7, 0}},
        // RLE4: a run of 4 alternating 2 and 9; a literal of 3 nibbles, end.
        {"RLE4", BmpFile(4, 2, 4, 2, 16, {4, 0x29, 0, 0, 0, 3, 0xAB, 0xC0, 0, 1}), {10, 11, 12, 0, 2, 9, 2, 9}},
        {"RLE8 running past a row", BmpFile(4, 2, 8, 1, 10, {5, 7, 0, 1}), {}},
        {"RLE8 without its end", BmpFile(4, 2, 8, 1, 10, {4, 7, 0, 0}), {}},
        {"RLE8 literal cut short", BmpFile(4, 2, 8, 1, 10, {0, 4, 1, 2}), {}},
        {"RLE8 jumping past the picture", BmpFile(4, 2, 8, 1, 10, {0, 2, 0, 9, 1, 1, 0, 1}), {}},
        {"1 bit, rows cut short", BmpFile(4, 2, 1, 0, 2, {0xA0, 0, 0, 0}), {}},
        {"a palette larger than the bits allow", BmpFile(4, 2, 1, 0, 3, Bytes(8, 0)), {}},
    };
    for (const Case &example : cases) {
        SCOPED_TRACE(example.what);
        DecodedPicture decoded;
        std::string error;
        const bool taken = DecodePictureFile(example.file, &decoded, &error);
        if (example.indices.empty()) {
            EXPECT_FALSE(taken);
            // The error has to name the format, so a refusal for some unrelated reason does not
            // pass.
            EXPECT_NE(error.find("BMP"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(taken) << error;
        EXPECT_TRUE(decoded.indexed);
        EXPECT_EQ(decoded.width, 4);
        // Also 2 for the file declaring -2: the sign gives the order of rows and is not part of
        // the size.
        EXPECT_EQ(decoded.height, 2);
        EXPECT_EQ(decoded.indices, example.indices);
        EXPECT_TRUE(SameColour(decoded.palette[1], RgbColour{1, 1, 1}));
    }
}

}  // namespace
