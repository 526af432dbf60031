// The limits of every picture decoder, at their edge and past it: a picture
// of exactly the pixel limit decodes, one pixel more is refused, and a tiny
// file declaring a huge picture is refused from its header alone, naming the
// limit and the option that raises it; a side of 65535 pixels decodes, one
// of 65536 is refused, by the codecs themselves too.
#include <gtest/gtest.h>

#include <algorithm>

#include "roundtrip/pictures/image_entry.h"
#include "roundtrip/pictures/bmp_decode.h"
#include "roundtrip/pictures/ipf_encoder.h"
#include "roundtrip/pictures/pictures.h"
#include "roundtrip/pictures/png_codec.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"

namespace {

uint32_t Crc32(const uint8_t *bytes, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void AppendBigEndian(Bytes *out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

void AppendLittleEndian(Bytes *out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendChunk(Bytes *out, const char *type, const Bytes &data)
{
    AppendBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    AppendBigEndian(out, Crc32(out->data() + start, out->size() - start));
}

// A well-formed PNG of 68 bytes declaring an RGB picture of width x height
// whose compressed pixels (a few zero bytes) are far too few for it.
Bytes TinyPngDeclaring(uint32_t width, uint32_t height)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    AppendBigEndian(&header, width);
    AppendBigEndian(&header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    AppendChunk(&png, "IHDR", header);
    AppendChunk(&png, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00});
    AppendChunk(&png, "IEND", {});
    return png;
}

// A well-formed 8-bit greyscale PNG of width x height black pixels, its
// pixels in stored (uncompressed) deflate blocks, whatever its sides.
Bytes BlackGreyPng(uint32_t width, uint32_t height)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    AppendBigEndian(&header, width);
    AppendBigEndian(&header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    AppendChunk(&png, "IHDR", header);
    const size_t rawSize = (size_t{width} + 1) * height;  // a filter byte and the pixels, each row
    Bytes stream = {0x78, 0x01};
    for (size_t done = 0; done < rawSize;) {
        const auto length = static_cast<uint32_t>(std::min<size_t>(rawSize - done, 65535));
        done += length;
        stream.push_back(done == rawSize ? 1 : 0);
        AppendLittleEndian(&stream, length, 2);
        AppendLittleEndian(&stream, ~length & 0xFFFF, 2);
        stream.insert(stream.end(), length, 0);
    }
    // The Adler-32 of rawSize zero bytes.
    AppendBigEndian(&stream, static_cast<uint32_t>((rawSize % 65521) << 16 | 1));
    AppendChunk(&png, "IDAT", stream);
    AppendChunk(&png, "IEND", {});
    return png;
}

// A well-formed uncompressed 8-bit BMP of width x height pixels of its one
// palette entry, black.
Bytes BlackBmp(uint32_t width, uint32_t height)
{
    const uint32_t rowSize = (width + 3) & ~3u;
    const uint32_t pixelsAt = 14 + 40 + 4;
    Bytes bmp = {'B', 'M'};
    AppendLittleEndian(&bmp, pixelsAt + rowSize * height, 4);
    AppendLittleEndian(&bmp, 0, 4);
    AppendLittleEndian(&bmp, pixelsAt, 4);
    for (const uint32_t field : {40u, width, height})
        AppendLittleEndian(&bmp, field, 4);
    AppendLittleEndian(&bmp, 1, 2);  // planes
    AppendLittleEndian(&bmp, 8, 2);  // bits a pixel
    for (const uint32_t field : {0u, rowSize * height, 2835u, 2835u, 1u, 0u})
        AppendLittleEndian(&bmp, field, 4);
    AppendLittleEndian(&bmp, 0, 4);  // the palette: black
    bmp.resize(bmp.size() + size_t{rowSize} * height, 0);
    return bmp;
}

TEST(PixelLimits, HugeDeclaredPicturesAreRefusedFromTheirHeader)
{
    EXPECT_EQ(TinyPngDeclaring(12000, 12000).size(), 68u);
    EXPECT_EQ(kDefaultMaxPixels, uint64_t{64} << 20);  // 8192 x 8192
    struct Case {
        uint32_t width;
        uint32_t height;
        const char *refusal;
    } cases[] = {
        {12000, 12000, "a picture of 12000 x 12000 pixels, more than the 67108864 pixels taken (--max-pixels raises "
                       "the limit)"},
        {50000, 50000, "a picture of 50000 x 50000 pixels, more than the 67108864 pixels taken"},
        {8193, 8192, "a picture of 8193 x 8192 pixels, more than the 67108864 pixels taken"},
        {65536, 1, "a picture of 65536 x 1 pixels; at most 65535 in either direction"},
    };
    for (const Case &example : cases) {
        SCOPED_TRACE(std::to_string(example.width) + " x " + std::to_string(example.height));
        DecodedPicture decoded;
        std::string error;
        EXPECT_FALSE(DecodePictureFile(TinyPngDeclaring(example.width, example.height), &decoded, &error));
        EXPECT_NE(error.find(example.refusal), std::string::npos) << error;
    }
    // Within the limit the header passes, and the missing pixels are the fault.
    DecodedPicture decoded;
    std::string error;
    EXPECT_FALSE(DecodePictureFile(TinyPngDeclaring(64, 64), &decoded, &error));
    EXPECT_NE(error.find("not a readable PNG"), std::string::npos) << error;
}

TEST(PixelLimits, APictureOfExactlyTheLimitDecodesAndOneMoreIsRefused)
{
    IndexedPicture picture;
    picture.width = 300;
    picture.height = 200;
    picture.pixels.assign(60000, 16);
    picture.palette[16] = RgbColour{1, 2, 3};
    for (const PictureFormat format : {PictureFormat::Png, PictureFormat::Bmp}) {
        SCOPED_TRACE(format == PictureFormat::Png ? "PNG" : "BMP");
        Bytes file;
        std::string error;
        ASSERT_TRUE(EncodePictureFile(format, picture, &file, &error)) << error;
        DecodedPicture decoded;
        EXPECT_TRUE(DecodePictureFile(file, &decoded, &error, 60000)) << error;
        EXPECT_EQ(decoded.indices.size(), 60000u);
        EXPECT_FALSE(DecodePictureFile(file, &decoded, &error, 59999));
        EXPECT_EQ(error, "a picture of 300 x 200 pixels, more than the 59999 pixels taken (--max-pixels raises the "
                         "limit)");
    }
    // A truecolour PNG (5 x 3) the same way.
    const Bytes truecolour = ReadWholeFile(std::string(ZELPINE_PACK_TEST_PICTURES) + "truecolour.png");
    DecodedPicture decoded;
    std::string error;
    EXPECT_TRUE(DecodePictureFile(truecolour, &decoded, &error, 15)) << error;
    EXPECT_FALSE(DecodePictureFile(truecolour, &decoded, &error, 14));
    EXPECT_NE(error.find("5 x 3 pixels, more than the 14 pixels"), std::string::npos) << error;
}

// DecodePictureFile checks the sides a header declares before any codec
// sees the file; the codecs keep the same limit of their own, since they
// narrow each side to 16 bits. Both are held to it here, with well-formed
// files whose only fault is their size.
TEST(PixelLimits, ASideOf65535DecodesAndOneOf65536IsRefused)
{
    struct Case {
        const char *format;
        Bytes (*make)(uint32_t width, uint32_t height);
        bool (*codec)(const Bytes &file, DecodedPicture *picture, std::string *error);
    } formats[] = {
        {"PNG", BlackGreyPng,
         [](const Bytes &file, DecodedPicture *picture, std::string *error) {
             return DecodePng(file, picture, error, kDefaultMaxPixels);
         }},
        {"BMP", BlackBmp, DecodeBmpFile},
    };
    struct Size {
        uint32_t width;
        uint32_t height;
    } sizes[] = {{65535, 1}, {1, 65535}, {65536, 1}, {1, 65536}};
    for (const Case &format : formats) {
        for (const Size &size : sizes) {
            SCOPED_TRACE(std::string(format.format) + " of " + std::to_string(size.width) + " x " +
                         std::to_string(size.height));
            const Bytes file = format.make(size.width, size.height);
            const bool withinTheLimit = size.width <= 65535 && size.height <= 65535;
            DecodedPicture decoded;
            std::string error;
            EXPECT_EQ(DecodePictureFile(file, &decoded, &error), withinTheLimit) << error;
            if (withinTheLimit) {
                EXPECT_EQ(decoded.width, size.width);
                EXPECT_EQ(decoded.height, size.height);
                EXPECT_EQ((decoded.indexed ? decoded.indices.size() : decoded.colours.size()), 65535u);
            } else {
                EXPECT_EQ(error, "a picture of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                                     " pixels; at most 65535 in either direction");
            }
            DecodedPicture byTheCodec;
            error.clear();
            EXPECT_EQ(format.codec(file, &byTheCodec, &error), withinTheLimit) << error;
            EXPECT_EQ(error.empty(), withinTheLimit) << error;
            if (withinTheLimit) {
                EXPECT_EQ(byTheCodec.width, size.width);
                EXPECT_EQ(byTheCodec.height, size.height);
            }
        }
    }
}

TEST(PixelLimits, AnIpfDeclaringMoreThanTheDefaultIsNotDecoded)
{
    IpfFixture fixture;
    fixture.stream = Bytes(8, 0x30);
    fixture.width = 8193;
    fixture.height = 8192;
    IndexedPicture decoded;
    std::string reason;
    EXPECT_FALSE(DecodeImageEntry(BuildIpfEntry(fixture), &decoded, &reason));
    EXPECT_EQ(reason, "its picture of 8193 x 8192 pixels is more than the 67108864 pixels taken (--max-pixels raises "
                      "the limit)");
    // At the edge of a limit given: 300 x 200 decodes at 60000, not at 59999.
    IndexedPicture picture;
    picture.width = 300;
    picture.height = 200;
    picture.pixels.assign(60000, 20);
    const Bytes stored = EncodeIpfImage(picture);
    EXPECT_TRUE(DecodeImageEntry(stored, &decoded, &reason, 60000)) << reason;
    EXPECT_EQ(decoded.pixels, picture.pixels);
    EXPECT_FALSE(DecodeImageEntry(stored, &decoded, &reason, 59999));
    EXPECT_NE(reason.find("more than the 59999 pixels taken"), std::string::npos) << reason;
}

}  // namespace
