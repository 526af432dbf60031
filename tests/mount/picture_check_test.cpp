// Whether a picture decodes, learnt without decoding it, against the
// decoder itself; and a picture made when first asked for, memory running
// out on the way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "roundtrip/pictures/image_entry.h"
#include "base/byte_order.h"
#include "image/ipf_layout.h"
#include "image/pixel_decoder.h"
#include "roundtrip/pictures/ipf_encoder.h"
#include "tools/mount/held_archive.h"
#include "tools/mount/mount_files.h"
#include "tools/mount/mount_log.h"
#include "tools/mount/mount_views.h"
#include "tools/mount/picture_check.h"

namespace {

// Walks the stream in pieces as CheckPicture reads it: a token cut by the
// end of a piece is handed in again at the front of the next.
bool WalkInPieces(const std::vector<uint8_t> &stream, uint32_t length, size_t pieceSize)
{
    // One walk is carried through the pieces, so what it has produced and whether it failed
    // outlast each call. A length of 0 skips the loop and leaves the answer to
    // PixelStreamComplete.
    PixelStreamWalk walk;
    walk.length = length;
    size_t at = 0;
    while (!walk.failed && walk.produced < walk.length && at < stream.size()) {
        const size_t piece = std::min(pieceSize, stream.size() - at);
        const size_t taken = WalkPixelStream(&walk, stream.data() + at, piece);
        // A short piece is the stream's last; if nothing of it is taken, the stream ends inside a
        // token, and handing the same bytes in again would loop for good. A full piece has no such
        // way out, so pieceSize must be at least 3, the longest token RandomStream writes.
        if (taken == 0 && piece < pieceSize)
            break;
        at += taken;
    }
    return PixelStreamComplete(walk);
}

// Tokens of every kind: literals, fills of every length class, copies near
// and far (some reaching before the start).
std::vector<uint8_t> RandomStream(std::mt19937 *random, size_t tokens)
{
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < tokens; ++i) {
        // Kinds 2 and 3 both make copies: about half of the tokens.
        const uint32_t kind = (*random)() % 4;
        if (kind == 0) {
            stream.push_back(static_cast<uint8_t>(0x20 + (*random)() % 0xE0));
        } else if (kind == 1) {
            stream.push_back(static_cast<uint8_t>((*random)() % 0x10));  // fill
            stream.push_back(static_cast<uint8_t>((*random)()));
            stream.push_back(static_cast<uint8_t>((*random)()));
        } else {
            // Copies mostly from near, so that many streams succeed.
            const uint32_t distance = (*random)() % 8 == 0 ? (*random)() % 4096 : (*random)() % 64;
            // The distance has 12 bits: the high four join the 0x10 of a copy, the low eight
            // follow. 300 (0x12C) is written 0x11, 0x2C.
            stream.push_back(static_cast<uint8_t>(0x10 | (distance >> 8)));
            stream.push_back(static_cast<uint8_t>(distance));
            stream.push_back(static_cast<uint8_t>((*random)()));
        }
    }
    return stream;
}

TEST(PixelStreamWalk, AgreesWithTheDecoderOnEveryStream)
{
    // The seed is fixed and the engine's numbers are set by the C++ standard, so each run tries
    // the same streams and the two counts below do not waver.
    std::mt19937 random(20261231);
    int succeeded = 0;
    int failed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> stream = RandomStream(&random, 1 + random() % 40);
        // Cut anywhere, a token's middle included.
        if (random() % 3 == 0)
            stream.resize(random() % (stream.size() + 1));
        const uint32_t length = random() % 3 == 0 ? random() % 16 : random() % 20000;
        std::vector<uint8_t> pixels(length);
        const bool decodes = DecodePixelStream(pixels.data(), length, stream.data(), stream.size());
        (decodes ? succeeded : failed) += 1;
        // 3 is the smallest piece that holds a whole token; 4 and 7 let the cuts fall at shifting
        // places within tokens; the stream's size plus 3 hands it over in one call.
        for (const size_t piece : {size_t{3}, size_t{4}, size_t{7}, size_t{64}, stream.size() + 3})
            ASSERT_EQ(WalkInPieces(stream, length, piece), decodes)
                << "round " << round << ", pieces of " << piece << ", " << stream.size() << " bytes, " << length
                << " pixels";
    }
    // Both answers were tried often.
    EXPECT_GT(succeeded, 300);
    // Without both counts the agreement could rest on streams that all decode or all fail.
    EXPECT_GT(failed, 300);
}

// A file of bytes, removed at the end.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const std::vector<uint8_t> &bytes)
    {
        // mkstemp writes the name it chose over the X's, so this must be a writable array and path
        // is set after the call.
        char name[] = "/tmp/zelpine-mount-test-XXXXXX";
        const int file = mkstemp(name);
        // EXPECT, because gtest's ASSERT macros return from the function and cannot stand in a
        // constructor.
        EXPECT_GE(file, 0);
        EXPECT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(file);
        path = name;
    }
    ~ScratchFile() { std::remove(path.c_str()); }
};

IndexedPicture NoisePicture(uint16_t width, uint16_t height)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    // Widened before multiplying: two 16-bit sides multiply as int, which 65535 x 65535 would
    // overflow. A side of 0 gives no pixels.
    picture.pixels.resize(size_t{width} * height);
    // Seeded from the size, so the same size gives the same picture.
    std::mt19937 random(width * 65537u + height);
    for (uint8_t &pixel : picture.pixels)
        pixel = static_cast<uint8_t>(16 + random() % 200);
    // Pixels run from 16 to 215, within the entries 16 to 239 given a colour here.
    for (int k = 16; k < 240; ++k)
        picture.palette[k] = RgbColour{static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k), 7};
    return picture;
}

uint32_t StreamOffset(const std::vector<uint8_t> &ipf)
{
    IpfLayout layout;
    EXPECT_TRUE(ReadIpfLayout(ipf.data(), static_cast<uint32_t>(ipf.size()), &layout));
    return layout.streamOffset;
}

TEST(CheckPicture, TellsWhatTheDecoderWouldSayWithoutDecoding)
{
    // Noise: a stream of well over one 64 KiB window.
    const std::vector<uint8_t> good = EncodeIpfImage(NoisePicture(420, 330));
    const uint32_t stream = StreamOffset(good);
    ASSERT_GT(good.size() - stream, 2u * 65536);
    std::vector<uint8_t> copyBeforeStart = good;
    // 0xF and 0xFF make 4095, one less than the distance meant. Nothing is produced yet at the
    // first token, so there is nothing to copy from.
    copyBeforeStart[stream] = 0x1F;  // a copy from 4096 pixels back, at the first pixel
    copyBeforeStart[stream + 1] = 0xFF;
    copyBeforeStart[stream + 2] = 0x00;
    std::vector<uint8_t> layoutOutside = good;
    // A palette as long as the whole file cannot fit after the header that states its length.
    StoreU32(layoutOutside.data() + kIpfPaletteLengthOffset, static_cast<uint32_t>(good.size()));
    std::vector<uint8_t> noPixels = EncodeIpfImage(NoisePicture(0, 5));
    const uint64_t pixels = 420 * 330;
    // 30,000 fills of 256 pixels: three-byte tokens, some of them cut by
    // the edges of the windows the stream is read in.
    std::vector<uint8_t> fills(good.begin(), good.begin() + stream);
    const uint32_t chunk = static_cast<uint32_t>(IpfBitmapChunkOffset(good.data()));
    // The head is still that of the noise picture; just its size is changed, to 3840 x 2000 =
    // 7,680,000 pixels, which is exactly 30,000 x 256.
    StoreU16(fills.data() + chunk + kIpfBitmapWidthOffset, 3840);
    StoreU16(fills.data() + chunk + kIpfBitmapHeightOffset, 2000);
    for (int i = 0; i < 30000; ++i)
        fills.insert(fills.end(), {0x00, 0xFF, 0x30});
    // A whole token is dropped, not part of one: 29,999 x 256 = 7,679,744 pixels, so the count
    // alone must give the failure away.
    const std::vector<uint8_t> fillsShort(fills.begin(), fills.end() - 3);
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        uint64_t maxPixels;
        PictureVerdict verdict;
    } cases[] = {
        {"a whole picture", good, pixels, PictureVerdict::Decodes},
        {"cut in its first window", std::vector<uint8_t>(good.begin(), good.begin() + stream + 1000), pixels,
         PictureVerdict::DoesNotDecode},
        {"cut one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), pixels,
         PictureVerdict::DoesNotDecode},
        {"cut at a window's edge", std::vector<uint8_t>(good.begin(), good.begin() + stream + 65536), pixels,
         PictureVerdict::DoesNotDecode},
        {"a copy before the start", copyBeforeStart, pixels, PictureVerdict::DoesNotDecode},
        {"its layout beyond its bytes", layoutOutside, pixels, PictureVerdict::DoesNotDecode},
        {"one pixel over the limit", good, pixels - 1, PictureVerdict::TooLarge},
        {"no pixels", noPixels, pixels, PictureVerdict::Decodes},
        {"fills across windows", fills, 3840 * 2000, PictureVerdict::Decodes},
        {"fills across windows, one short", fillsShort, 3840 * 2000, PictureVerdict::DoesNotDecode},
    };
    for (const auto &c : cases) {
        // Declared before the archive, so the archive is destroyed first and the file removed
        // after it.
        const ScratchFile file(c.bytes);
        std::string error;
        const HeldArchive archive = HeldArchive::Open(file.path, &error);
        ASSERT_TRUE(archive.IsOpen()) << error;
        PictureShape shape;
        EXPECT_EQ(CheckPicture(archive, 0, static_cast<uint32_t>(c.bytes.size()), c.maxPixels, &shape), c.verdict)
            << c.what;
        // The decoder takes no limit, so it has no answer to match TooLarge.
        if (c.verdict != PictureVerdict::TooLarge) {
            // The decoder, given the same bytes and no limit, agrees.
            IndexedPicture picture;
            std::string reason;
            EXPECT_EQ(DecodeImageEntry(c.bytes, &picture, &reason), c.verdict == PictureVerdict::Decodes) << c.what;
        }
        if (c.verdict == PictureVerdict::Decodes) {
            // In the decoding cases maxPixels is the picture's exact area, which also shows that a
            // picture right at the limit is let through; the one without pixels has area 0.
            EXPECT_EQ(uint64_t{shape.width} * shape.height, c.bytes == noPixels ? 0u : c.maxPixels) << c.what;
        }
    }
}

// The PNG maker of a mount whose first attempt runs out of memory.
int makerCalls = 0;
bool PngAfterOneFailure(const std::vector<uint8_t> &stored, std::vector<uint8_t> *png)
{
    // The count moves on before the throw, so the second call goes through to the real maker.
    if (makerCalls++ == 0)
        throw std::bad_alloc();
    return MakeUnpackPng(stored, png);
}

std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MountFiles, MemoryRunningOutFailsThatRequestAloneWithAMessage)
{
    const std::vector<uint8_t> ipf = EncodeIpfImage(NoisePicture(64, 48));
    const ScratchFile file(ipf);
    // Empty at the start, so the lines counted at the end are those of this test.
    const ScratchFile log({});
    std::string error;
    ASSERT_TRUE(OpenMountLog(log.path, &error)) << error;
    const HeldArchive archive = HeldArchive::Open(file.path, &error);
    ASSERT_TRUE(archive.IsOpen()) << error;
    const auto size = static_cast<uint32_t>(ipf.size());
    std::vector<MountContent> contents{MountContent{0, size, BitmapFileSize(64, 48), ContentForm::Png}};
    std::string labels = "before/";
    // The label must be set before contents and labels are moved into files below.
    SetLabel(&contents[0], &labels, "pictures/a.png");
    // files is given the archive's address, so the archive is declared first and outlives it.
    MountFiles files(&archive, std::move(contents), std::move(labels), 1 << 20, PngAfterOneFailure);
    uint64_t shown = 0;
    EXPECT_EQ(files.SizeOf(0, &shown), ENOMEM);
    // The next request makes it.
    std::vector<uint8_t> png;
    ASSERT_TRUE(MakeUnpackPng(ipf, &png));
    // The failure was not remembered: the maker is called again, and the size shown is the
    // finished PNG's.
    EXPECT_EQ(files.SizeOf(0, &shown), 0);
    EXPECT_EQ(shown, png.size());
    EncodedBytes bytes;
    ASSERT_EQ(files.PictureBytes(0, &bytes), 0);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(*bytes, png);
    // Read while files still exists, so the message must have reached the log by now.
    const std::string said = ReadText(log.path);
    EXPECT_NE(said.find("zelpine-mount["), std::string::npos) << said;
    EXPECT_NE(said.find("pictures/a.png: out of memory making its picture"), std::string::npos) << said;
    // One line for the failed attempt; the requests that succeeded add none.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
