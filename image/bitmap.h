// Turning the stored bytes of an IPF image entry into an 8-bit BMP file:
// headers and palette, then the decoded rows laid bottom-up. The caller
// reads the layout first (ReadIpfLayout) and hands in the pixel scratch.
#pragma once

#include <cstdint>

#include "image/ipf_layout.h"

// Reads the layout of the entry of entrySize stored bytes for a BMP file of
// bmpSize bytes: SPI_SUCCESS, or SPI_UNKNOWN_FORMAT when what the conversion
// reads does not lie within the stored bytes or the picture's BMP is not
// bmpSize bytes (the archive changed since its directory was read).
int32_t ReadImageLayout(const uint8_t *entry, uint32_t entrySize, uint32_t bmpSize, IpfLayout *layout);

// Writes the file header, info header and 256-entry palette (1078 bytes) of
// the BMP for the entry whose layout was read.
void BuildBitmapHeader(uint8_t *destination, const uint8_t *entry, const IpfLayout &layout);

// Fills block, bmpSize bytes as the layout was read for, with the BMP file
// for the entry of entrySize stored bytes, decoding into pixels
// (IpfPixelCount bytes; none are needed for a picture without pixels).
// SPI_SUCCESS; SPI_UNKNOWN_FORMAT when the stream ends before the picture
// does or a copy reaches before its start. Reads only the entry, writes only
// the block and the scratch.
int32_t ConvertImageEntry(const uint8_t *entry, uint32_t entrySize, const IpfLayout &layout, uint8_t *pixels,
                          uint8_t *block);
