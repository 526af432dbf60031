// The layout of an IPF image entry as the module reads it, at fixed offsets
// from the entry's first byte, and the size of the BMP file that replaces it.
//
//   0 "RIFF"   8 "IPF "   12 "fmt "   56 "pal "   60 L (u32)
//   70..97 presence mask: a bit for each palette index 16..239
//   100 one RGB triple per set bit, in ascending index order
//   B = 64 + L: "bmp ", B+8 width (u16), B+10 height (u16), B+32 pixel stream
#pragma once

#include <cstdint>

constexpr uint32_t kIpfRiffTagOffset = 0;
constexpr uint32_t kIpfFormTypeOffset = 8;
constexpr uint32_t kIpfFormatTagOffset = 12;
constexpr uint32_t kIpfPaletteTagOffset = 56;
constexpr uint32_t kIpfPaletteLengthOffset = 60;
constexpr uint32_t kIpfPaletteDataOffset = 64;  // B = this + L
constexpr uint32_t kIpfPresenceMaskOffset = 70;
constexpr uint32_t kIpfPresenceMaskSize = 28;
constexpr uint32_t kIpfTriplesOffset = 100;
constexpr uint32_t kIpfHeadSize = 100;         // offsets 0..99: tags, L and mask
constexpr uint32_t kIpfTagsBeforePalette = 56;  // the loader's first read
constexpr uint32_t kIpfFirstMaskedIndex = 16;
constexpr uint32_t kIpfLastMaskedIndex = 239;

// Within the bitmap chunk, from B.
constexpr uint32_t kIpfBitmapWidthOffset = 8;
constexpr uint32_t kIpfBitmapHeightOffset = 10;
constexpr uint32_t kIpfBitmapHeadSize = 32;  // the pixel stream follows

// Entries of this many stored bytes or fewer are never images.
constexpr uint32_t kIpfSniffThreshold = 56;

// What the BMP file puts in front of its rows: file header, info header and
// a palette of 256 four-byte entries.
constexpr uint32_t kBitmapFileHeaderSize = 14;
constexpr uint32_t kBitmapInfoHeaderSize = 40;
constexpr uint32_t kBitmapPaletteSize = 256 * 4;
constexpr uint32_t kBitmapHeadersSize =
    kBitmapFileHeaderSize + kBitmapInfoHeaderSize + kBitmapPaletteSize;  // 1078

// Bytes in one bitmap row, padded to a multiple of 4; 0 for an unknown bit depth.
uint32_t DibRowStride(uint32_t width, uint32_t bits);

// Size of the 8-bit BMP file for a picture: DibRowStride(width, 8) * height + 1078.
uint32_t BitmapFileSize(uint32_t width, uint32_t height);

// "RIFF", "IPF " and "fmt " at offsets 0, 8 and 12 of the first 56 bytes.
bool HasIpfFormatTags(const uint8_t *entryHead);
// "pal " at offset 56.
bool HasIpfPaletteTag(const uint8_t *entryHead);
// "bmp " at the start of the bitmap chunk.
bool HasIpfBitmapTag(const uint8_t *bitmapChunkHead);

// B, the offset of the bitmap chunk, from the first 100 bytes; without
// wrap-around, so it may lie beyond 4 GiB.
uint64_t IpfBitmapChunkOffset(const uint8_t *entryHead);

// The number of colour triples: the set bits of the presence mask.
uint32_t IpfColourCount(const uint8_t *entryHead);

// Whether everything the conversion reads at fixed offsets (the first 100
// bytes, the triples and the bitmap chunk's 32-byte head) lies within an
// entry of entrySize stored bytes, given its first 100 bytes.
bool IpfLayoutFits(const uint8_t *entryHead, uint32_t entrySize);
