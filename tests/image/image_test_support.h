// What the image tests share: bytes at the very end of a heap block,
// pictures to encode, and BMP files read back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "roundtrip/pictures/indexed_picture.h"

// Bytes in a heap block of exactly their size: AddressSanitizer reports any
// access just past the end.
class ExactBuffer {
public:
    explicit ExactBuffer(const Bytes &bytes);
    ExactBuffer(size_t size, uint8_t fill);
    uint8_t *Data() { return data_.get(); }
    size_t Size() const { return size_; }
    Bytes ToBytes() const { return Bytes(data_.get(), data_.get() + size_); }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_;
};

// A picture whose pixel at (x, y) is value(x, y), with a palette of varied
// colours in which every eighth entry is black.
IndexedPicture MakePicture(uint16_t width, uint16_t height,
                           const std::function<uint8_t(uint32_t x, uint32_t y)> &value,
                           uint32_t paletteSeed = 1);

struct NamedPicture {
    std::string name;
    IndexedPicture picture;
};

// Noise, flat areas, repeats of period 1 to 5 and 4096, odd widths, all 256
// values, 1 x 1 and empty pictures.
std::vector<NamedPicture> VariedPictures();

// The palette a BMP made from the picture shows: the picture's colours for
// 16 to 239, black for the rest.
std::array<RgbColour, 256> ShownPalette(const IndexedPicture &picture);

// A BMP file read back: its size fields and the rows top first, without pad.
struct BmpContents {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
    std::array<RgbColour, 256> palette{};
    bool padIsZero = true;
};
BmpContents ReadBmpContents(const Bytes &bmp);

// The picture size stored in an IPF entry's bitmap chunk; the entry's layout
// must fit its bytes.
void IpfPictureSize(const Bytes &entry, uint32_t *width, uint32_t *height);

// ConvertImageEntry on a copy of entry in an exact block, into an exact
// block of blockSize bytes (BitmapFileSize of the entry's picture when
// negative).
struct Conversion {
    int32_t result;
    Bytes bmp;
};
Conversion ConvertExactly(const Bytes &entry, int64_t blockSize = -1);

bool operator==(const RgbColour &a, const RgbColour &b);
void PrintTo(const RgbColour &colour, std::ostream *out);
