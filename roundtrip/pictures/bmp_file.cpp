/*
 * Turns uncompressed 8-bit BMP files into indexed pictures and back. Reading goes through three
 * checks that fill one BmpLayout, first the header sizes, then the info header, then the extent of
 * palette and rows; only then are pixels copied, with no further bounds checks. The order matters,
 * as each step relies on what the one before has established. Writing takes a picture straight to
 * bytes with one fixed header layout. In memory the top row comes first, so both directions flip
 * bottom-up rows.
 */
#include "roundtrip/pictures/bmp_file.h"

#include <algorithm>
#include <cstddef>

#include "base/byte_order.h"
#include "roundtrip/byte_writer.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;     // BITMAPINFOHEADER
constexpr uint32_t kV4HeaderSize = 108;      // BITMAPV4HEADER
constexpr uint32_t kV5HeaderSize = 124;      // BITMAPV5HEADER
constexpr uint32_t kCoreHeaderSize = 12;     // BITMAPCOREHEADER (OS/2 1.x)
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;

// The sides are signed in the file: a negative height marks rows stored top first.
int32_t LoadI32(const uint8_t *bytes) { return static_cast<int32_t>(LoadU32(bytes)); }

// Rounds a row up to a multiple of 4 bytes: a width of 5 gives 8, a width of 8 stays 8.
uint64_t RowStride(uint64_t width) { return (width + 3) & ~uint64_t{3}; }

bool Fail(std::string *error, const std::string &message)
{
    *error = message;
    return false;
}

// Where an 8-bit BMP's parts lie, as its headers say.
struct BmpLayout {
    uint32_t pixelOffset = 0;
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // the number of rows, whichever way they run
    bool topDown = false;
    uint64_t paletteColours = 0;
};

// The signature and the two headers' sizes.
bool ReadHeaderSizes(const std::vector<uint8_t> &file, BmpLayout *layout, std::string *error)
{
    const uint64_t fileSize = file.size();
    // The length comes first, so that an empty or one-byte file is refused without reading its
    // signature.
    if (fileSize < 2 || file[0] != 'B' || file[1] != 'M')
        return Fail(error, "not a BMP file (no \"BM\" signature)");
    // The header's size field is the 4 bytes after the 14-byte file header, so 18 bytes are needed
    // before it can be read.
    if (fileSize < kFileHeaderSize + 4)
        return Fail(error, "BMP file cut short in its headers");
    layout->pixelOffset = LoadU32(file.data() + 10);
    const uint32_t headerSize = layout->headerSize = LoadU32(file.data() + kFileHeaderSize);
    if (headerSize == kCoreHeaderSize)
        return Fail(error, "OS/2 1.x BMP (12-byte header) is not supported");
    if (headerSize != kInfoHeaderSize && headerSize != 52 && headerSize != 56 &&
        headerSize != kV4HeaderSize && headerSize != kV5HeaderSize)
        return Fail(error, "unsupported BMP header of " + std::to_string(headerSize) + " bytes");
    if (fileSize < kFileHeaderSize + headerSize)
        return Fail(error, "BMP file cut short in its headers");
    return true;
}

// The picture the info header describes: 8 bits, uncompressed, of a size
// an IPF can have.
bool ReadInfoHeader(const uint8_t *info, BmpLayout *layout, std::string *error)
{
    const int64_t width = LoadI32(info + 4);
    const int64_t signedHeight = LoadI32(info + 8);
    const uint16_t planes = LoadU16(info + 12);
    const uint16_t bitCount = LoadU16(info + 14);
    const uint32_t compression = LoadU32(info + 16);
    const uint32_t coloursUsed = LoadU32(info + 32);

    if (bitCount != 8)
        return Fail(error, std::to_string(bitCount) + "-bit BMP; only 8-bit pictures are read");
    if (compression == kBiRle8)
        return Fail(error, "RLE-compressed BMP is not supported; only uncompressed (BI_RGB)");
    if (compression != kBiRgb)
        return Fail(error, "BMP compression " + std::to_string(compression) +
                               " is not supported; only uncompressed (BI_RGB)");
    if (planes != 1)
        return Fail(error, "BMP with " + std::to_string(planes) + " planes; expected 1");
    // Done in 64 bits, where even the lowest 32-bit height can be negated.
    const int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
    if (width <= 0 || height == 0)
        return Fail(error, "BMP of " + std::to_string(width) + " x " + std::to_string(signedHeight) +
                               " pixels has no picture");
    if (width > kLargestPictureSide || height > kLargestPictureSide)
        return Fail(error, "BMP of " + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels is larger than 65535 in a direction");
    if (coloursUsed > 256)
        return Fail(error, "8-bit BMP claiming " + std::to_string(coloursUsed) + " palette colours");
    layout->width = width;
    layout->height = height;
    layout->topDown = signedHeight < 0;
    // Colour masks never apply to 8 bits: the palette follows the header.
    layout->paletteColours = coloursUsed == 0 ? 256 : coloursUsed;
    return true;
}

uint64_t PaletteOffset(const BmpLayout &layout) { return kFileHeaderSize + uint64_t{layout.headerSize}; }

// The palette and the pixel rows lie inside the file, in that order.
bool CheckBmpExtent(const BmpLayout &layout, uint64_t fileSize, std::string *error)
{
    // With a 40-byte header and 256 colours the palette ends at 14 + 40 + 1024 = 1078. A gap
    // between that and the rows is accepted, an overlap is not.
    const uint64_t paletteEnd = PaletteOffset(layout) + 4 * layout.paletteColours;
    if (paletteEnd > fileSize)
        return Fail(error, "BMP file cut short in its palette");
    if (layout.pixelOffset < paletteEnd)
        return Fail(error, "BMP pixel data offset " + std::to_string(layout.pixelOffset) +
                               " lies inside the headers or palette");
    const uint64_t pixelBytes = RowStride(static_cast<uint64_t>(layout.width)) * static_cast<uint64_t>(layout.height);
    // The sum is made in 64 bits; in 32 bits a large offset could wrap round and pass the check.
    if (uint64_t{layout.pixelOffset} + pixelBytes > fileSize)
        return Fail(error, "BMP file cut short in its pixel rows: " + std::to_string(pixelBytes) +
                               " bytes needed at offset " + std::to_string(layout.pixelOffset) + ", " +
                               std::to_string(fileSize) + " in the file");
    return true;
}

// The palette and the rows, top row first, of a checked BMP.
IndexedPicture PictureOfBmp(const uint8_t *bytes, const BmpLayout &layout)
{
    IndexedPicture result;
    result.width = static_cast<uint16_t>(layout.width);
    result.height = static_cast<uint16_t>(layout.height);
    // A shorter palette leaves the remaining entries black, as IndexedPicture starts them.
    for (uint64_t i = 0; i < layout.paletteColours; ++i) {
        const uint8_t *quad = bytes + PaletteOffset(layout) + 4 * i;
        result.palette[i] = RgbColour{quad[2], quad[1], quad[0]};
    }
    const uint64_t stride = RowStride(static_cast<uint64_t>(layout.width));
    const uint64_t height = static_cast<uint64_t>(layout.height);
    const size_t rowWidth = static_cast<size_t>(layout.width);
    result.pixels.resize(rowWidth * static_cast<size_t>(height));
    for (uint64_t row = 0; row < height; ++row) {
        const uint64_t storedRow = layout.topDown ? row : height - 1 - row;
        const uint8_t *source = bytes + layout.pixelOffset + storedRow * stride;
        // Copies the width and not the stride, which leaves out the padding: the pixels in memory
        // lie row after row without gaps.
        std::copy(source, source + rowWidth, result.pixels.begin() + row * rowWidth);
    }
    return result;
}

}  // namespace

bool ReadIndexedBmp(const std::vector<uint8_t> &file, IndexedPicture *picture, std::string *error)
{
    BmpLayout layout;
    // The evaluation stops at the first failure, so the info header is read only once it is known
    // to be there whole. On failure *picture is not touched.
    if (!ReadHeaderSizes(file, &layout, error) || !ReadInfoHeader(file.data() + kFileHeaderSize, &layout, error) ||
        !CheckBmpExtent(layout, file.size(), error))
        return false;
    *picture = PictureOfBmp(file.data(), layout);
    return true;
}

std::vector<uint8_t> WriteIndexedBmp(const IndexedPicture &picture)
{
    const uint32_t stride = static_cast<uint32_t>(RowStride(picture.width));
    // The largest picture still fits 32 bits: 65536 * 65535 bytes of rows plus the 1078 before
    // them is just under 2^32.
    const uint32_t pixelBytes = stride * picture.height;
    const uint32_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + 4 * 256;

    ByteWriter out;
    out.Reserve(pixelOffset + pixelBytes);
    out.Text("BM").U32(pixelOffset + pixelBytes).U32(0).U32(pixelOffset);  // U32(0): two reserved words

    // The info header the plug-in writes for a picture it delivers, so that a
    // picture written here and the plug-in's BMP of it are the same bytes: no
    // image size, resolution or colour count (all implied), bottom-up rows.
    out.U32(kInfoHeaderSize).U32(picture.width).U32(picture.height);
    out.U16(1).U16(8).U32(kBiRgb).U32(0);
    out.U32(0).U32(0);
    out.U32(0).U32(0);

    for (const RgbColour &colour : picture.palette)
        out.Raw({colour.blue, colour.green, colour.red, 0});
    const size_t width = picture.width;
    // One buffer serves all rows. Only its first width bytes are rewritten, so the padding stays
    // zero.
    std::vector<uint8_t> row(stride, 0);
    // Counts down from the last row to row 0, and writes no rows for a height of 0.
    for (size_t y = picture.height; y-- > 0;) {
        for (size_t column = 0; column < width; ++column) {
            const size_t index = y * width + column;
            // A pixel vector shorter than width * height is filled up with index 0, so the file
            // has the size its header states.
            row[column] = index < picture.pixels.size() ? picture.pixels[index] : 0;
        }
        out.Raw(row);
    }
    return out.Take();
}
