/*
 * Checks an image entry against the BMP size expected of it, then writes that BMP: headers and
 * palette from the entry's fixed offsets, pixels through the token decoder. ReadImageLayout has to
 * succeed first, because the later steps rely on its layout for their offsets and sizes without
 * checking them again. The decoder fills the caller's scratch from the top row down, and the rows
 * are then laid into the block in reverse.
 */
#include "image/bitmap.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/result_codes.h"
#include "image/pixel_decoder.h"

int32_t ReadImageLayout(const uint8_t *entry, uint32_t entrySize, uint32_t bmpSize, IpfLayout *layout)
{
    // The size is computed only after ReadIpfLayout succeeds, since a failed read leaves the
    // layout unset.
    if (!ReadIpfLayout(entry, entrySize, layout) || BitmapFileSize(layout->width, layout->height) != bmpSize)
        return SPI_UNKNOWN_FORMAT;
    return SPI_SUCCESS;
}

void BuildBitmapHeader(uint8_t *destination, const uint8_t *entry, const IpfLayout &layout)
{
    uint8_t *file = destination;
    file[0] = 'B';
    file[1] = 'M';
    StoreU32(file + 2, BitmapFileSize(layout.width, layout.height));
    StoreU16(file + 6, 0);
    StoreU16(file + 8, 0);
    StoreU32(file + 10, kBitmapHeadersSize);

    uint8_t *info = destination + kBitmapFileHeaderSize;
    std::memset(info, 0, kBitmapInfoHeaderSize);
    StoreU32(info + 0, kBitmapInfoHeaderSize);
    StoreU32(info + 4, layout.width);
    StoreU32(info + 8, layout.height);  // positive: rows stored bottom-up
    StoreU16(info + 12, 1);
    StoreU16(info + 14, 8);

    uint8_t *palette = info + kBitmapInfoHeaderSize;
    // Indices without a mask bit, and those outside 16 to 239, stay black.
    std::memset(palette, 0, kBitmapPaletteSize);
    const uint8_t *triple = entry + kIpfTriplesOffset;
    for (uint32_t maskByte = 0; maskByte < kIpfPresenceMaskSize; ++maskByte) {
        const uint8_t bits = entry[kIpfPresenceMaskOffset + maskByte];
        for (uint32_t bit = 0; bit < 8; ++bit) {
            if ((bits & (0x80u >> bit)) == 0)
                continue;
            // Mask byte 2, bit 3 is index 16 + 16 + 3 = 35, at palette byte 140.
            uint8_t *quad = palette + 4 * (kIpfFirstMaskedIndex + 8 * maskByte + bit);
            quad[0] = triple[2];  // blue
            quad[1] = triple[1];  // green
            quad[2] = triple[0];  // red
            triple += 3;
        }
    }
}

int32_t ConvertImageEntry(const uint8_t *entry, uint32_t entrySize, const IpfLayout &layout, uint8_t *pixels,
                          uint8_t *block)
{
    BuildBitmapHeader(block, entry, layout);
    const uint32_t pixelCount = IpfPixelCount(layout);
    // A zero width or height makes a file of headers alone, so neither stream nor scratch is
    // touched.
    if (pixelCount == 0)
        return SPI_SUCCESS;
    if (!DecodePixelStream(pixels, pixelCount, entry + layout.streamOffset, entrySize - layout.streamOffset))
        return SPI_UNKNOWN_FORMAT;

    // Rows go bottom-up: the picture's top row fills the last stride bytes.
    const uint32_t stride = DibRowStride(layout.width);
    // From 0 to 3 bytes: width 5 has stride 8 and padding 3.
    const uint32_t padding = stride - layout.width;
    // Starts one past the block's end, hence the step back before each row is written.
    uint8_t *row = block + BitmapFileSize(layout.width, layout.height);
    const uint8_t *source = pixels;
    for (uint32_t y = 0; y < layout.height; ++y) {
        row -= stride;
        std::memcpy(row, source, layout.width);
        std::memset(row + layout.width, 0, padding);
        source += layout.width;
    }
    return SPI_SUCCESS;
}
