// What repack makes of an edited picture file against the original picture:
// saves that keep the picture (in any palette order or as truecolour) are
// unchanged, drawn pixels are changes, palette edits in place are palette
// changes, and whatever would move the palette unseen is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "roundtrip/pictures/ipf_encoder.h"
#include "roundtrip/pictures/picture_digest.h"
#include "roundtrip/pictures/picture_policy.h"

namespace {

// Entries 16-239 hold green 255 - i, which never reaches 0 there, and the other entries stay
// black, so a pixel or entry given this colour always counts as new.
constexpr RgbColour kNewColour{255, 0, 255};  // in no entry of the original

// 6 x 2; entries 16-239 (i, 255 - i, 7i) but 200, which repeats 100's
// colour; index 0 (black) used too.
IndexedPicture Original()
{
    IndexedPicture picture;
    picture.width = 6;
    picture.height = 2;
    // Offsets 3 and 4 hold 100 and 200, which show the same colour, so a truecolour save gets 200
    // back only if the original's index at that spot is looked at. Rows are six wide: offset 8 is
    // (2, 1) in the messages the cases expect.
    picture.pixels = {16, 17, 18, 100, 200, 0, 16, 17, 18, 19, 20, 21};
    // Red equals the entry number, so until entry 200 is overwritten below no two of these entries
    // share a colour. Blue wraps at 256: entry 100 is (100, 155, 188), as 700 & 255 is 188.
    for (uint32_t i = 16; i <= 239; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                       static_cast<uint8_t>((i * 7) & 255)};
    // Has to follow the loop, which would otherwise put (200, 55, 120) back here and leave the
    // tests without a repeated colour.
    picture.palette[200] = picture.palette[100];
    return picture;
}

// The original as an editor that keeps the palette saves it.
DecodedPicture SameIndices(const IndexedPicture &original)
{
    DecodedPicture file;
    file.width = original.width;
    file.height = original.height;
    file.indexed = true;
    file.indices = original.pixels;
    file.palette = original.palette;
    // The count of entries the file claims to have, kept apart from the palette itself; cases
    // lower it to 240 or 20 without touching the colours.
    file.paletteSize = 256;
    return file;
}

// The original's colours as truecolour.
DecodedPicture Truecolour(const IndexedPicture &original)
{
    // Neither indexed nor indices is set: the picture counts as truecolour by the defaults of
    // DecodedPicture, and its pixels are in colours alone.
    DecodedPicture file;
    file.width = original.width;
    file.height = original.height;
    // The index is lost here. Offsets 3 and 4 give equal colours although they were 100 and 200.
    for (const uint8_t index : original.pixels)
        file.colours.push_back(original.palette[index]);
    return file;
}

// The palette packed down to the colours used, in order of first use (as
// ImageMagick writes it), each distinct colour once.
DecodedPicture Compacted(const DecodedPicture &truecolour)
{
    DecodedPicture file;
    file.width = truecolour.width;
    file.height = truecolour.height;
    file.indexed = true;
    // A linear search by colour. For Original() the indices become 0 1 2 3 3 4 0 1 2 5 6 7 with a
    // palette of 8 entries: 100 and 200 fall together into entry 3, and black moves from 0 to 4.
    for (const RgbColour &colour : truecolour.colours) {
        uint32_t k = 0;
        while (k < file.paletteSize && !SameColour(file.palette[k], colour))
            ++k;
        // The search ran off the end, so the colour is new and is appended. k still names its
        // entry after paletteSize has grown, so the push below is right whether the colour was
        // found or added. More than 256 distinct colours would not fit.
        if (k == file.paletteSize)
            file.palette[file.paletteSize++] = colour;
        file.indices.push_back(static_cast<uint8_t>(k));
    }
    return file;
}

// Entries 16-239 in reverse order, the pixels following their colours.
DecodedPicture Reversed(const IndexedPicture &original)
{
    DecodedPicture file = SameIndices(original);
    // 255 - i maps 16-239 onto itself, 16 to 239 and 100 to 155. The colours are read from the
    // original, not from file.palette, because the second half of the loop would otherwise read
    // entries the first half had already replaced.
    for (uint32_t i = 16; i <= 239; ++i)
        file.palette[i] = original.palette[255 - i];
    // Pixels move by the same mapping, so the picture looks as before: a pixel of 16 becomes 239,
    // where 16's colour now is. Index 0 lies outside the range and stays.
    for (uint8_t &index : file.indices)
        if (index >= 16 && index <= 239)
            index = static_cast<uint8_t>(255 - index);
    return file;
}

// What one case wants. Which fields count depends on the verdict: Check compares pixels and
// palette only for ChangedPixels and ChangedPalette, while words are looked for under all
// verdicts, so Unchanged and Refused cases leave the first two empty.
struct Expected {
    PictureVerdict verdict;
    std::vector<uint8_t> pixels;      // Changed: the pixels stored
    std::vector<uint8_t> palette;     // ChangedPalette: the entries changed
    std::vector<const char *> words;  // in the message or the report
};

// Decides the file against a fresh Original() and compares the outcome. A failed ASSERT leaves
// this function only, so the caller's loop still goes on to its next case.
void Check(const DecodedPicture &file, const Expected &expected)
{
    const IndexedPicture original = Original();
    const PictureDecision decision = DecideEditedPicture(file, original);
    // Compared as ints so that a mismatch prints numbers, with the decision's message beside them.
    // It is fatal because the fields read below mean something only under the expected verdict.
    ASSERT_EQ(static_cast<int>(decision.verdict), static_cast<int>(expected.verdict)) << decision.message;
    // A refusal explains itself in message; for the other verdicts the text under test is the
    // report made from the decision.
    const std::string text = decision.verdict == PictureVerdict::Refused ? decision.message
                                                                        : DescribePaletteChange(decision);
    for (const char *word : expected.words)
        EXPECT_NE(text.find(word), std::string::npos) << "wanted \"" << word << "\" in: " << text;
    if (decision.verdict == PictureVerdict::ChangedPixels || decision.verdict == PictureVerdict::ChangedPalette) {
        EXPECT_EQ(decision.picture.pixels, expected.pixels);
        // A ChangedPixels case expects an empty list, so drawing alone must not report a palette
        // change; the loop below then holds all 256 entries to the original's colours.
        EXPECT_EQ(decision.paletteChanges, expected.palette);
        // Every entry the change does not name keeps the original's colour.
        for (uint32_t i = 0; i < 256; ++i)
            if (std::find(expected.palette.begin(), expected.palette.end(), i) == expected.palette.end())
                EXPECT_TRUE(SameColour(decision.picture.palette[i], original.palette[i])) << "entry " << i;
    }
}

// A table of saves: each row starts from SameIndices, Truecolour, Compacted or Reversed, edits it
// or leaves it alone, and goes through Check.
TEST(PicturePolicy, VerdictsOnEditorSaves)
{
    const IndexedPicture original = Original();
    const std::vector<uint8_t> originalPixels = original.pixels;
    // Takes the file by value and returns it, so an edit stays within its row. It can also be
    // nested: Compacted(with(Truecolour(...))) draws first and packs the palette afterwards, so
    // the drawn colour gets an entry of its own.
    auto with = [](DecodedPicture file, const std::function<void(DecodedPicture &)> &edit) {
        edit(file);
        return file;
    };
    // Expected pixels are in the original's numbering, not the file's: the reversed file stores
    // 255 - 50 = 205 at offset 7, and the decision has to say 50.
    auto pixelsWith = [&](size_t at, uint8_t index) {
        std::vector<uint8_t> pixels = originalPixels;
        pixels[at] = index;
        return pixels;
    };
    // Where a file uses colours the original has, its pixels are expected back as original
    // indices. Rows with a paletteSize show both sides of the cut: 240 entries still cover every
    // index in use, while 20 entries end at 19, so offset 3, which is 100 at (3, 0), is the first
    // pixel out of reach.
    struct Case {
        const char *what;
        DecodedPicture file;
        Expected expected;
    } cases[] = {
        {"the palette kept, nothing drawn", SameIndices(original), {PictureVerdict::Unchanged, {}, {}, {}}},
        {"the palette kept but cut after entry 239",
         with(SameIndices(original), [](DecodedPicture &f) { f.paletteSize = 240; }),
         {PictureVerdict::Unchanged, {}, {}, {}}},
        // Index 200 repeats 100's colour: each pixel keeps its own index.
        {"truecolour", Truecolour(original), {PictureVerdict::Unchanged, {}, {}, {}}},
        {"the palette compacted", Compacted(Truecolour(original)), {PictureVerdict::Unchanged, {}, {}, {}}},
        {"the palette reversed", Reversed(original), {PictureVerdict::Unchanged, {}, {}, {}}},
        {"a pixel drawn by index, the palette kept",
         with(SameIndices(original), [](DecodedPicture &f) { f.indices[0] = 50; }),
         {PictureVerdict::ChangedPixels, pixelsWith(0, 50), {}, {}}},
        {"a pixel drawn black in entry 5", with(SameIndices(original), [](DecodedPicture &f) { f.indices[0] = 5; }),
         {PictureVerdict::ChangedPixels, pixelsWith(0, 5), {}, {}}},
        // A colour of two entries where the original index had another:
        // the first of them in 16-239.
        {"a pixel drawn in truecolour with a repeated colour",
         with(Truecolour(original), [&](DecodedPicture &f) { f.colours[0] = original.palette[200]; }),
         {PictureVerdict::ChangedPixels, pixelsWith(0, 100), {}, {}}},
        {"a pixel drawn in a palette colour, the palette compacted",
         Compacted(with(Truecolour(original), [&](DecodedPicture &f) { f.colours[7] = original.palette[50]; })),
         {PictureVerdict::ChangedPixels, pixelsWith(7, 50), {}, {}}},
        {"a pixel drawn in a palette colour, the palette reversed",
         with(Reversed(original), [](DecodedPicture &f) { f.indices[7] = 255 - 50; }),
         {PictureVerdict::ChangedPixels, pixelsWith(7, 50), {}, {}}},
        {"two entries given new colours in place",
         with(SameIndices(original),
              [](DecodedPicture &f) {
                  // Pixels 10 and 11 use entries 20 and 21 and keep their indices, so the
                  // difference is purely one of palette. The second colour is new as well, since
                  // red 1 would belong to entry 1, which is black.
                  f.palette[20] = kNewColour;
                  f.palette[21] = RgbColour{1, 2, 3};
              }),
         {PictureVerdict::ChangedPalette, originalPixels, {20, 21}, {"palette entries 20, 21 changed"}}},
        {"two used entries swapped in place",
         with(SameIndices(original), [&](DecodedPicture &f) { std::swap(f.palette[16], f.palette[17]); }),
         {PictureVerdict::ChangedPalette, originalPixels, {16, 17}, {"palette entries 16, 17 changed"}}},
        {"an unused entry given a new colour and drawn with",
         with(SameIndices(original),
              [](DecodedPicture &f) {
                  // No pixel of the original uses 150, and pixel 11 was 21. Both differences have
                  // to come out of one decision: the entry in paletteChanges, the pixel in the
                  // stored pixels.
                  f.palette[150] = kNewColour;
                  f.indices[11] = 150;
              }),
         {PictureVerdict::ChangedPalette, pixelsWith(11, 150), {150}, {"palette entry 150 changed, and pixels"}}},
        {"entry 5 given a colour", with(SameIndices(original), [](DecodedPicture &f) { f.palette[5] = kNewColour; }),
         {PictureVerdict::Refused, {}, {}, {"a new colour in entry 5", "16-239"}}},
        {"a new colour drawn, the palette compacted",
         Compacted(with(Truecolour(original), [](DecodedPicture &f) { f.colours[8] = kNewColour; })),
         {PictureVerdict::Refused, {}, {}, {"1 colour is not in the original palette, at (2, 1) #FF00FF",
                                            "not the original's in its order", "save it as truecolour",
                                            "keep the palette's order"}}},
        {"a new colour drawn, the palette reversed",
         with(Reversed(original),
              [](DecodedPicture &f) {
                  // In the reversed file 239 holds the colour of the original's 16, so pixels 0
                  // and 6 turn to the new colour along with pixel 1. Because the order is not the
                  // original's, this has to be refused rather than read as an edit of entry 239.
                  f.palette[239] = kNewColour;
                  f.indices[1] = 239;
              }),
         {PictureVerdict::Refused, {}, {}, {"#FF00FF", "not the original's in its order"}}},
        {"new colours in truecolour",
         with(Truecolour(original),
              [](DecodedPicture &f) {
                  // Offsets 3 and 10 share one new colour and offset 4 has another, so the message
                  // must count 2 colours, not 3 pixels, and place each at its first use, (3, 0)
                  // and (4, 0).
                  f.colours[3] = kNewColour;
                  f.colours[4] = RgbColour{1, 2, 3};
                  f.colours[10] = kNewColour;
              }),
         {PictureVerdict::Refused, {}, {}, {"2 colours are not in the original palette, first at (3, 0) #FF00FF, "
                                            "(4, 0) #010203;", "8-bit indexed"}}},
        {"a pixel beyond the file's palette",
         with(SameIndices(original), [](DecodedPicture &f) { f.paletteSize = 20; }),
         {PictureVerdict::Refused, {}, {}, {"(3, 0) uses palette entry 100, beyond the 20 entries"}}},
    };
    for (const Case &example : cases) {
        // Check reports its own line numbers, the same for all rows; the label tells which row
        // failed.
        SCOPED_TRACE(example.what);
        Check(example.file, example.expected);
    }
}

// A save of other dimensions has no pixel-for-pixel partner in the original, so it counts as
// changed even though its colours are all known.
TEST(PicturePolicy, AnotherSizeIsAChangeOfPixels)
{
    IndexedPicture original = Original();
    DecodedPicture file = Truecolour(original);
    // 4 x 3 is 12 pixels like 6 x 2, so the list of colours still fits the picture and only the
    // shape differs.
    file.width = 4;
    file.height = 3;
    const PictureDecision decision = DecideEditedPicture(file, original);
    ASSERT_EQ(static_cast<int>(decision.verdict), static_cast<int>(PictureVerdict::ChangedPixels)) << decision.message;
    EXPECT_EQ(decision.picture.width, 4);
    EXPECT_EQ(decision.picture.height, 3);
    // Placed by colour alone: 200's colour is 100's, taken at 100.
    EXPECT_EQ(decision.picture.pixels, (std::vector<uint8_t>{16, 17, 18, 100, 100, 0, 16, 17, 18, 19, 20, 21}));
}

// The same decisions reached from bytes: an encoded PNG against the stored picture and its digest,
// with a pixel limit.
TEST(PicturePolicy, FromTheFileAndTheStoredBytes)
{
    IndexedPicture original = Original();
    const Bytes stored = EncodeIpfImage(original);
    const std::string digest = PictureDigest(original);
    Bytes png;
    std::string error;
    ASSERT_TRUE(EncodePictureFile(PictureFormat::Png, original, &png, &error)) << error;
    // Unchanged by its digest, and as well when the digest is not the
    // original's: the stored picture decides.
    for (const std::string &expected : {digest, std::string("not a digest")}) {
        const PictureDecision decision = DecideEditedPictureFile(png, stored, expected, kDefaultMaxPixels);
        EXPECT_EQ(static_cast<int>(decision.verdict), static_cast<int>(PictureVerdict::Unchanged)) << decision.message;
    }
    IndexedPicture edited = original;
    // No pixel uses entry 30, so the edit cannot be seen in the picture, yet it has to survive the
    // PNG and be reported.
    edited.palette[30] = kNewColour;
    ASSERT_TRUE(EncodePictureFile(PictureFormat::Png, edited, &png, &error)) << error;
    PictureDecision decision = DecideEditedPictureFile(png, stored, digest, kDefaultMaxPixels);
    ASSERT_EQ(static_cast<int>(decision.verdict), static_cast<int>(PictureVerdict::ChangedPalette)) << decision.message;
    EXPECT_EQ(decision.paletteChanges, (std::vector<uint8_t>{30}));
    // Both pictures are held to the limit: the file first, then the original.
    decision = DecideEditedPictureFile(png, stored, digest, 11);
    EXPECT_NE(decision.message.find("6 x 2 pixels, more than the 11 pixels"), std::string::npos) << decision.message;
    // A single pixel passes the limit of 11 itself, so a refusal now has to come from decoding the
    // stored 6 x 2 original, as the message must say.
    IndexedPicture one;
    one.width = 1;
    one.height = 1;
    one.pixels = {16};
    one.palette = original.palette;
    ASSERT_TRUE(EncodePictureFile(PictureFormat::Png, one, &png, &error)) << error;
    decision = DecideEditedPictureFile(png, stored, digest, 11);
    EXPECT_NE(decision.message.find("the original picture cannot be decoded: its picture of 6 x 2 pixels is more "
                                    "than the 11 pixels"),
              std::string::npos)
        << decision.message;
}

// A new file has no original to compare with: it becomes a picture, is refused, or is packed as
// plain data by what it holds itself.
TEST(PicturePolicy, NewFilesBecomePicturesOnlyWhenIndexed)
{
    IndexedPicture indexed;
    indexed.width = 3;
    indexed.height = 2;
    // 0 and 3 lie outside 16-239 but are black here, which is accepted; the last pixel's index 3
    // becomes the reason for refusal once its entry gets a colour below.
    indexed.pixels = {16, 17, 0, 239, 16, 3};
    indexed.palette[16] = RgbColour{10, 20, 30};
    indexed.palette[17] = RgbColour{40, 50, 60};
    Bytes png;
    Bytes bmp;
    std::string error;
    ASSERT_TRUE(EncodePictureFile(PictureFormat::Png, indexed, &png, &error)) << error;
    ASSERT_TRUE(EncodePictureFile(PictureFormat::Bmp, indexed, &bmp, &error)) << error;
    for (const Bytes *file : {&png, &bmp}) {
        const NewFileDecision decision = DecideNewFile(*file, kDefaultMaxPixels);
        ASSERT_EQ(static_cast<int>(decision.verdict), static_cast<int>(NewFileVerdict::Picture)) << decision.message;
        EXPECT_EQ(decision.picture.pixels, indexed.pixels);
        EXPECT_TRUE(SameColour(decision.picture.palette[17], indexed.palette[17]));
        // 3 x 2 is 6 pixels. An indexed picture over the limit is refused with a message and does
        // not fall back to plain data.
        const NewFileDecision tooLarge = DecideNewFile(*file, 5);
        EXPECT_EQ(static_cast<int>(tooLarge.verdict), static_cast<int>(NewFileVerdict::Refused));
        EXPECT_NE(tooLarge.message.find("3 x 2 pixels, more than the 5 pixels"), std::string::npos) << tooLarge.message;
    }
    // Black is what made index 3 acceptable. (1, 1, 1) is enough to break that, and a pixel does
    // use the entry. The PNG is encoded again; the BMP is not needed further.
    indexed.palette[3] = RgbColour{1, 1, 1};
    ASSERT_TRUE(EncodePictureFile(PictureFormat::Png, indexed, &png, &error)) << error;
    const NewFileDecision unstorable = DecideNewFile(png, kDefaultMaxPixels);
    EXPECT_EQ(static_cast<int>(unstorable.verdict), static_cast<int>(NewFileVerdict::Refused));
    // The space after 3 keeps the search from being met by a longer number such as 30.
    EXPECT_NE(unstorable.message.find("palette entries 3 "), std::string::npos) << unstorable.message;
    // Anything else as it is: text, a damaged PNG, a truecolour one however large.
    const Bytes truecolour24 = ReadWholeFile(std::string(ZELPINE_PACK_TEST_PICTURES) + "truecolour.png");
    // With an empty buffer the last row below would no longer test a truecolour PNG.
    ASSERT_FALSE(truecolour24.empty());
    // The limit of 1 would refuse an indexed picture, so Plain shows it is not applied to the text
    // or the truecolour file. The 40 bytes hold the PNG signature and IHDR, 33 bytes, and break
    // off inside the head of the next chunk.
    const std::pair<Bytes, uint64_t> plain[] = {
        {BytesOf("plain text"), 1}, {Bytes(png.begin(), png.begin() + 40), kDefaultMaxPixels}, {truecolour24, 1}};
    for (const auto &file : plain)
        EXPECT_EQ(static_cast<int>(DecideNewFile(file.first, file.second).verdict),
                  static_cast<int>(NewFileVerdict::Plain));
}

}  // namespace
