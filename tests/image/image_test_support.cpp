/*
 * Builds the pictures that the image tests encode and takes apart the BMP files that come back.
 * MakePicture fills pixels from a function and the palette from a seed, and VariedPictures gathers
 * such pictures under names that tests look up. ConvertExactly reads an entry's layout, converts
 * the entry only if that succeeds, and keeps its buffers in heap blocks of their exact size.
 * ReadBmpContents then gives the rows top first, to be compared with the source pixels and with
 * ShownPalette.
 */
#include "tests/image/image_test_support.h"

#include <cstring>
#include <ostream>
#include <random>
#include <stdexcept>

#include "base/result_codes.h"
#include "image/bitmap.h"
#include "base/byte_order.h"
#include "image/ipf_layout.h"

ExactBuffer::ExactBuffer(const Bytes &bytes) : data_(new uint8_t[bytes.size()]), size_(bytes.size())
{
    // The data() of an empty vector may be null, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(data_.get(), bytes.data(), bytes.size());
}

ExactBuffer::ExactBuffer(size_t size, uint8_t fill) : data_(new uint8_t[size]), size_(size)
{
    std::memset(data_.get(), fill, size);
}

IndexedPicture MakePicture(uint16_t width, uint16_t height,
                           const std::function<uint8_t(uint32_t x, uint32_t y)> &value,
                           uint32_t paletteSeed)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    // The product is taken as size_t, since two uint16_t values would be multiplied as int, which
    // 65535 * 65535 overflows.
    picture.pixels.reserve(size_t{width} * height);
    // Calls value row by row from the top, once per pixel; the noise functions draw their next
    // number on each call, so another order would give another picture.
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            picture.pixels.push_back(value(x, y));
    }
    std::mt19937 random(paletteSeed);
    for (size_t i = 0; i < picture.palette.size(); ++i) {
        if (i % 8 == 3)
            continue;  // black
        picture.palette[i] = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                              static_cast<uint8_t>(random())};
        // A colour drawn as black gets a little red, so that the entries skipped above stay the
        // only black ones.
        if (picture.palette[i] == RgbColour{})
            picture.palette[i].red = 1;
    }
    return picture;
}

std::vector<NamedPicture> VariedPictures()
{
    std::vector<NamedPicture> pictures;
    auto noise = [](uint32_t seed, uint32_t lowest, uint32_t highest) {
        // Held by pointer because the lambda's call operator is const and the lambda may be
        // copied: all copies go on with one sequence.
        auto random = std::make_shared<std::mt19937>(seed);
        return [random, lowest, highest](uint32_t, uint32_t) {
            return static_cast<uint8_t>(std::uniform_int_distribution<uint32_t>(lowest, highest)(*random));
        };
    };
    pictures.push_back({"noise of all values", MakePicture(251, 97, noise(7, 0, 255))});
    // 16 to 239 are the pixel values a literal token can give: its byte, 0x20 to 0xFF, less 0x10.
    pictures.push_back({"noise of literal values", MakePicture(128, 64, noise(8, 16, 239))});
    pictures.push_back({"noise of two values", MakePicture(300, 50, noise(9, 30, 31))});
    pictures.push_back({"flat literal value", MakePicture(640, 480, [](uint32_t, uint32_t) { return 0x80; })});
    pictures.push_back({"flat value 0", MakePicture(639, 7, [](uint32_t, uint32_t) { return 0; })});
    pictures.push_back({"flat areas", MakePicture(333, 121, [](uint32_t x, uint32_t y) {
                            return static_cast<uint8_t>((x / 37) * 29 + (y / 19) * 71);
                        })});
    for (uint32_t period = 1; period <= 5; ++period) {
        auto random = std::make_shared<std::mt19937>(100 + period);
        std::vector<uint8_t> motif(period);
        for (uint8_t &pixel : motif)
            pixel = static_cast<uint8_t>((*random)());
        const uint16_t width = static_cast<uint16_t>(97 + period);
        pictures.push_back({"period " + std::to_string(period),
                            MakePicture(width, 41, [motif, width](uint32_t x, uint32_t y) {
                                // The motif runs on over row ends: with period 3 and width 100,
                                // row 1 starts at motif[1].
                                return motif[(y * width + x) % motif.size()];
                            })});
    }
    {
        auto random = std::make_shared<std::mt19937>(4096);
        std::vector<uint8_t> motif(4096);
        for (uint8_t &pixel : motif)
            pixel = static_cast<uint8_t>((*random)());
        // 4096 is the farthest a copy token reaches back, so this repeat is only just within
        // range.
        pictures.push_back({"period 4096", MakePicture(1000, 20, [motif](uint32_t x, uint32_t y) {
                                return motif[(y * 1000 + x) % 4096];
                            })});
    }
    // 4500 equal pixels exceed the 4096 of the longest fill, and 0xF3 to 0xF5 lie above 0xEF, the
    // highest value of a literal.
    pictures.push_back({"runs longer than a fill", MakePicture(5000, 3, [](uint32_t x, uint32_t y) {
                            return static_cast<uint8_t>(x < 4500 ? 0xF3 + y : 0x40);
                        })});
    pictures.push_back({"every value once", MakePicture(16, 16, [](uint32_t x, uint32_t y) {
                            return static_cast<uint8_t>(y * 16 + x);
                        })});
    // Width 4 is left out: these are the widths below 8 whose BMP rows need pad bytes.
    for (uint16_t width : {1, 2, 3, 5, 6, 7}) {
        pictures.push_back({"width " + std::to_string(width),
                            MakePicture(width, 9, [width](uint32_t x, uint32_t y) {
                                return static_cast<uint8_t>((y * width + x) * 37 + 11);
                            })});
    }
    for (uint8_t value : {0x00, 0x10, 0xEF, 0xFF})
        pictures.push_back({"1 x 1 of " + std::to_string(value),
                            MakePicture(1, 1, [value](uint32_t, uint32_t) { return value; })});
    pictures.push_back({"0 x 7", MakePicture(0, 7, [](uint32_t, uint32_t) { return 0; })});
    pictures.push_back({"7 x 0", MakePicture(7, 0, [](uint32_t, uint32_t) { return 0; })});
    return pictures;
}

std::array<RgbColour, 256> ShownPalette(const IndexedPicture &picture)
{
    std::array<RgbColour, 256> shown{};
    for (size_t i = kIpfFirstMaskedIndex; i <= kIpfLastMaskedIndex; ++i)
        shown[i] = picture.palette[i];
    return shown;
}

BmpContents ReadBmpContents(const Bytes &bmp)
{
    // Comes before the reads at fixed offsets, which reach 54 + 4 * 256 = 1078 bytes into the
    // file.
    if (bmp.size() < kBitmapHeadersSize)
        throw std::invalid_argument("BMP shorter than its headers");
    BmpContents contents;
    contents.width = LoadU32(bmp.data() + 18);
    contents.height = LoadU32(bmp.data() + 22);
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t *quad = bmp.data() + 54 + 4 * i;
        contents.palette[i] = {quad[2], quad[1], quad[0]};
    }
    const size_t stride = DibRowStride(contents.width);
    // Refuses both a cut file and bytes after the last row; 5 x 3 pixels need 3 rows of 8 bytes
    // after the headers.
    if (bmp.size() != kBitmapHeadersSize + stride * contents.height)
        throw std::invalid_argument("BMP size does not match its rows");
    for (uint32_t row = 0; row < contents.height; ++row) {
        // Bottom-up: the top row is the last in the file.
        const uint8_t *line = bmp.data() + kBitmapHeadersSize + (contents.height - 1 - row) * stride;
        contents.pixels.insert(contents.pixels.end(), line, line + contents.width);
        for (size_t pad = contents.width; pad < stride; ++pad)
            contents.padIsZero = contents.padIsZero && line[pad] == 0;
    }
    return contents;
}

void IpfPictureSize(const Bytes &entry, uint32_t *width, uint32_t *height)
{
    const uint64_t chunk = IpfBitmapChunkOffset(entry.data());
    *width = LoadU16(entry.data() + chunk + kIpfBitmapWidthOffset);
    *height = LoadU16(entry.data() + chunk + kIpfBitmapHeightOffset);
}

Conversion ConvertExactly(const Bytes &entry, int64_t blockSize)
{
    if (blockSize < 0) {
        uint32_t width = 0;
        uint32_t height = 0;
        IpfPictureSize(entry, &width, &height);
        blockSize = BitmapFileSize(width, height);
    }
    ExactBuffer stored(entry);
    // The 0xCC fill makes bytes that the conversion leaves unwritten visible, for example as pad
    // that is not zero.
    ExactBuffer block(static_cast<size_t>(blockSize), 0xCC);
    const auto storedSize = static_cast<uint32_t>(stored.Size());
    IpfLayout layout;
    int32_t result = ReadImageLayout(stored.Data(), storedSize, static_cast<uint32_t>(block.Size()), &layout);
    if (result == SPI_SUCCESS) {
        // The scratch as the extraction gives it: exactly the picture's pixels.
        ExactBuffer pixels(IpfPixelCount(layout), 0xCC);
        result = ConvertImageEntry(stored.Data(), storedSize, layout, pixels.Data(), block.Data());
    }
    // The block is returned after a failure too, at its full size, so callers check result before
    // they read bmp.
    return {result, block.ToBytes()};
}

bool operator==(const RgbColour &a, const RgbColour &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// GoogleTest finds this by the argument's type when a comparison fails; int{} keeps the bytes from
// printing as characters.
void PrintTo(const RgbColour &colour, std::ostream *out)
{
    *out << "(" << int{colour.red} << ", " << int{colour.green} << ", " << int{colour.blue} << ")";
}
