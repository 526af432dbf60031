// The layout of an IPF image entry as the module reads it, at fixed offsets
// from the entry's first byte, and the size of the BMP file that replaces it.
//
//   0 "RIFF"   8 "IPF "   12 "fmt "   56 "pal "   60 L (u32)
//   70..97 presence mask: a bit for each palette index 16..239
//   100 one RGB triple per set bit, in ascending index order
//   B = 64 + L: "bmp ", B+8 width (u16), B+10 height (u16), B+32 pixel stream
//
// Nothing here reads a file or allocates: the loader and the extraction hand
// in the bytes, and these functions say what they are.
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
constexpr uint32_t kIpfFirstMaskedIndex = 16;
constexpr uint32_t kIpfLastMaskedIndex = 239;

// The first three tags lie in the first 56 bytes; those with the palette's
// tag, L and the mask make the first 100.
constexpr uint32_t kIpfFormatTagsSize = 56;
constexpr uint32_t kIpfHeadSize = 100;

// Within the bitmap chunk, from B.
constexpr uint32_t kIpfBitmapWidthOffset = 8;
constexpr uint32_t kIpfBitmapHeightOffset = 10;
constexpr uint32_t kIpfBitmapHeadSize = 32;  // the pixel stream follows

// What the BMP file puts in front of its rows: file header, info header and
// a palette of 256 four-byte entries.
constexpr uint32_t kBitmapFileHeaderSize = 14;
constexpr uint32_t kBitmapInfoHeaderSize = 40;
constexpr uint32_t kBitmapPaletteSize = 256 * 4;
constexpr uint32_t kBitmapHeadersSize =
    kBitmapFileHeaderSize + kBitmapInfoHeaderSize + kBitmapPaletteSize;  // 1078

// Bytes in one row of an 8-bit bitmap: the width padded to a multiple of 4.
inline uint32_t DibRowStride(uint32_t width) { return (width + 3) & ~uint32_t{3}; }

// Size of the 8-bit BMP file for a picture: DibRowStride(width) * height + 1078.
uint32_t BitmapFileSize(uint32_t width, uint32_t height);

// B, the offset of the bitmap chunk, from the first 100 bytes; without
// wrap-around, so it may lie beyond 4 GiB.
uint64_t IpfBitmapChunkOffset(const uint8_t *entryHead);

// The number of colour triples: the set bits of the presence mask.
uint32_t IpfColourCount(const uint8_t *entryHead);

// Whether everything the conversion reads at fixed offsets (the first 100
// bytes, the triples and the bitmap chunk's 32-byte head) lies within an
// entry of entrySize stored bytes; entryHead holds at least its first 100.
bool IpfLayoutFits(const uint8_t *entryHead, uint32_t entrySize);

// ---- telling an image entry from a plain one ----------------------------------

// An entry can be an image only when it holds the whole fixed layout: the
// first 100 bytes at least, which is also more than the 56 bytes below which
// no entry is ever an image. The bytes of smaller entries are never read.
inline bool IpfMayBeImage(uint32_t storedSize) { return storedSize >= kIpfHeadSize; }

enum class IpfSniffVerdict : uint8_t {
    Plain,            // not an image: delivered as stored
    Image,            // an image, delivered as a BMP file of bitmapFileSize bytes
    NeedsBitmapHead,  // the bitmap chunk's 32-byte head at bitmapHeadOffset decides
    FileTooShort,     // the file ends before the bytes the test needs: the load fails
};

struct IpfSniff {
    IpfSniffVerdict verdict;
    uint32_t bitmapHeadOffset;  // NeedsBitmapHead: from the entry's first byte
    uint32_t bitmapFileSize;    // Image
};

// Classifies an entry of storedSize bytes (IpfMayBeImage) from the first
// `available` of its bytes at head, which are all the file delivered when
// asked for at least min(storedSize, 100). An image must carry all five tags
// and its whole layout must lie within its stored bytes.
IpfSniff SniffIpfHead(const uint8_t *head, uint32_t available, uint32_t storedSize);

// The verdict of the bitmap chunk's head: Image or Plain.
IpfSniff SniffIpfBitmapHead(const uint8_t *bitmapHead);

// ---- the layout of an image, read once for its conversion -------------------------

struct IpfLayout {
    uint32_t width;
    uint32_t height;
    uint32_t streamOffset;  // B + 32, where the pixel stream begins
};

// Reads the layout of an entry of entrySize stored bytes. False when what
// the conversion reads at fixed offsets does not lie within them.
bool ReadIpfLayout(const uint8_t *entry, uint32_t entrySize, IpfLayout *layout);

// The picture's pixels, one byte each: the conversion's scratch.
inline uint32_t IpfPixelCount(const IpfLayout &layout) { return layout.width * layout.height; }
