// Turning the stored bytes of an IPF image entry into an 8-bit BMP file:
// headers and palette, then the decoded rows laid bottom-up.
#pragma once

#include <cstdint>

// Writes the file header, info header and 256-entry palette (1078 bytes) of
// the BMP for the entry. The entry's layout must lie within its stored bytes
// (IpfLayoutFits).
void BuildBitmapHeader(uint8_t *destination, const uint8_t *entry);

// Fills the block of blockSize bytes with the BMP file for the entry of
// entrySize stored bytes. SPI_SUCCESS; SPI_NO_MEMORY when the pixel scratch
// cannot be had; SPI_UNKNOWN_FORMAT when the layout reaches beyond the stored
// bytes, the stream is short or reaches back before its start, or the block
// is not the size of this picture's BMP (the archive changed since its
// directory was read). Reads only the entry and writes only the block.
int32_t ConvertImageEntry(const uint8_t *entry, uint32_t entrySize, uint8_t *block,
                          uint32_t blockSize);
