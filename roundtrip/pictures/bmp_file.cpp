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

int32_t LoadI32(const uint8_t *bytes) { return static_cast<int32_t>(LoadU32(bytes)); }

uint64_t RowStride(uint64_t width) { return (width + 3) & ~uint64_t{3}; }

bool Fail(std::string *error, const std::string &message)
{
    *error = message;
    return false;
}

}  // namespace

bool ReadIndexedBmp(const std::vector<uint8_t> &file, IndexedPicture *picture, std::string *error)
{
    const uint64_t fileSize = file.size();
    if (fileSize < 2 || file[0] != 'B' || file[1] != 'M')
        return Fail(error, "not a BMP file (no \"BM\" signature)");
    if (fileSize < kFileHeaderSize + 4)
        return Fail(error, "BMP file cut short in its headers");
    const uint8_t *bytes = file.data();
    const uint32_t pixelOffset = LoadU32(bytes + 10);
    const uint32_t headerSize = LoadU32(bytes + kFileHeaderSize);
    if (headerSize == kCoreHeaderSize)
        return Fail(error, "OS/2 1.x BMP (12-byte header) is not supported");
    if (headerSize != kInfoHeaderSize && headerSize != 52 && headerSize != 56 &&
        headerSize != kV4HeaderSize && headerSize != kV5HeaderSize)
        return Fail(error, "unsupported BMP header of " + std::to_string(headerSize) + " bytes");
    if (fileSize < kFileHeaderSize + headerSize)
        return Fail(error, "BMP file cut short in its headers");

    const uint8_t *info = bytes + kFileHeaderSize;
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
    const int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
    const bool topDown = signedHeight < 0;
    if (width <= 0 || height == 0)
        return Fail(error, "BMP of " + std::to_string(width) + " x " + std::to_string(signedHeight) +
                               " pixels has no picture");
    if (width > kLargestPictureSide || height > kLargestPictureSide)
        return Fail(error, "BMP of " + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels is larger than 65535 in a direction");
    if (coloursUsed > 256)
        return Fail(error, "8-bit BMP claiming " + std::to_string(coloursUsed) + " palette colours");

    // Colour masks never apply to 8 bits: the palette follows the header.
    const uint64_t paletteColours = coloursUsed == 0 ? 256 : coloursUsed;
    const uint64_t paletteOffset = kFileHeaderSize + uint64_t{headerSize};
    const uint64_t paletteEnd = paletteOffset + 4 * paletteColours;
    if (paletteEnd > fileSize)
        return Fail(error, "BMP file cut short in its palette");
    if (pixelOffset < paletteEnd)
        return Fail(error, "BMP pixel data offset " + std::to_string(pixelOffset) +
                               " lies inside the headers or palette");
    const uint64_t stride = RowStride(static_cast<uint64_t>(width));
    const uint64_t pixelBytes = stride * static_cast<uint64_t>(height);
    if (uint64_t{pixelOffset} + pixelBytes > fileSize)
        return Fail(error, "BMP file cut short in its pixel rows: " + std::to_string(pixelBytes) +
                               " bytes needed at offset " + std::to_string(pixelOffset) + ", " +
                               std::to_string(fileSize) + " in the file");

    IndexedPicture result;
    result.width = static_cast<uint16_t>(width);
    result.height = static_cast<uint16_t>(height);
    for (uint64_t i = 0; i < paletteColours; ++i) {
        const uint8_t *quad = bytes + paletteOffset + 4 * i;
        result.palette[i] = RgbColour{quad[2], quad[1], quad[0]};
    }
    const size_t rowWidth = static_cast<size_t>(width);
    result.pixels.resize(rowWidth * static_cast<size_t>(height));
    for (uint64_t row = 0; row < static_cast<uint64_t>(height); ++row) {
        const uint64_t storedRow = topDown ? row : static_cast<uint64_t>(height) - 1 - row;
        const uint8_t *source = bytes + pixelOffset + storedRow * stride;
        std::copy(source, source + rowWidth, result.pixels.begin() + row * rowWidth);
    }
    *picture = std::move(result);
    return true;
}

std::vector<uint8_t> WriteIndexedBmp(const IndexedPicture &picture)
{
    const uint32_t stride = static_cast<uint32_t>(RowStride(picture.width));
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
    std::vector<uint8_t> row(stride, 0);
    for (size_t y = picture.height; y-- > 0;) {
        for (size_t column = 0; column < width; ++column) {
            const size_t index = y * width + column;
            row[column] = index < picture.pixels.size() ? picture.pixels[index] : 0;
        }
        out.Raw(row);
    }
    return out.Take();
}
