#include "image/bitmap.h"

#include <cstring>

#include "base/byte_order.h"
#include "image/ipf_layout.h"
#include "image/pixel_decoder.h"
#include "platform/fixed_block.h"
#include "platform/platform.h"
#include "plugin/zelpine.h"

namespace {

struct PictureSize {
    uint32_t width;
    uint32_t height;
};

PictureSize ReadPictureSize(const uint8_t *entry)
{
    const uint8_t *chunk = entry + IpfBitmapChunkOffset(entry);
    return {LoadU16(chunk + kIpfBitmapWidthOffset), LoadU16(chunk + kIpfBitmapHeightOffset)};
}

}  // namespace

void BuildBitmapHeader(uint8_t *destination, const uint8_t *entry)
{
    const PictureSize picture = ReadPictureSize(entry);

    uint8_t *file = destination;
    file[0] = 'B';
    file[1] = 'M';
    StoreU32(file + 2, BitmapFileSize(picture.width, picture.height));
    StoreU16(file + 6, 0);
    StoreU16(file + 8, 0);
    StoreU32(file + 10, kBitmapHeadersSize);

    uint8_t *info = destination + kBitmapFileHeaderSize;
    std::memset(info, 0, kBitmapInfoHeaderSize);
    StoreU32(info + 0, kBitmapInfoHeaderSize);
    StoreU32(info + 4, picture.width);
    StoreU32(info + 8, picture.height);  // positive: rows stored bottom-up
    StoreU16(info + 12, 1);
    StoreU16(info + 14, 8);

    uint8_t *palette = info + kBitmapInfoHeaderSize;
    std::memset(palette, 0, kBitmapPaletteSize);
    const uint8_t *triple = entry + kIpfTriplesOffset;
    for (uint32_t maskByte = 0; maskByte < kIpfPresenceMaskSize; ++maskByte) {
        const uint8_t bits = entry[kIpfPresenceMaskOffset + maskByte];
        for (uint32_t bit = 0; bit < 8; ++bit) {
            if ((bits & (0x80u >> bit)) == 0)
                continue;
            uint8_t *quad = palette + 4 * (kIpfFirstMaskedIndex + 8 * maskByte + bit);
            quad[0] = triple[2];  // blue
            quad[1] = triple[1];  // green
            quad[2] = triple[0];  // red
            triple += 3;
        }
    }
}

int32_t ConvertImageEntry(const uint8_t *entry, uint32_t entrySize, uint8_t *block,
                          uint32_t blockSize)
{
    if (!IpfLayoutFits(entry, entrySize))
        return SPI_UNKNOWN_FORMAT;
    const PictureSize picture = ReadPictureSize(entry);
    if (BitmapFileSize(picture.width, picture.height) != blockSize)
        return SPI_UNKNOWN_FORMAT;

    BuildBitmapHeader(block, entry);
    const uint32_t pixelCount = picture.width * picture.height;
    if (pixelCount == 0)
        return SPI_SUCCESS;

    ScopedFixedBlock pixels;
    if (!pixels.Allocate(pixelCount))
        return SPI_NO_MEMORY;
    const uint32_t streamOffset = static_cast<uint32_t>(IpfBitmapChunkOffset(entry)) + kIpfBitmapHeadSize;
    if (!DecodePixelStream(pixels.Get(), pixelCount, entry + streamOffset, entrySize - streamOffset))
        return SPI_UNKNOWN_FORMAT;

    // Rows go bottom-up: the picture's top row fills the last stride bytes.
    const uint32_t stride = DibRowStride(picture.width, 8);
    const uint32_t padding = stride - picture.width;
    uint8_t *row = block + blockSize;
    const uint8_t *source = pixels.Get();
    for (uint32_t y = 0; y < picture.height; ++y) {
        row -= stride;
        std::memcpy(row, source, picture.width);
        std::memset(row + picture.width, 0, padding);
        source += picture.width;
    }
    return SPI_SUCCESS;
}
