#include "image/ipf_layout.h"

#include <cstring>

#include "base/byte_order.h"

uint32_t BitmapFileSize(uint32_t width, uint32_t height)
{
    return DibRowStride(width) * height + kBitmapHeadersSize;
}

namespace {

bool HasTag(const uint8_t *bytes, const char (&tag)[5]) { return std::memcmp(bytes, tag, 4) == 0; }

bool HasFormatTags(const uint8_t *head)
{
    return HasTag(head + kIpfRiffTagOffset, "RIFF") && HasTag(head + kIpfFormTypeOffset, "IPF ") &&
           HasTag(head + kIpfFormatTagOffset, "fmt ");
}

constexpr IpfSniff kPlain{IpfSniffVerdict::Plain, 0, 0};
constexpr IpfSniff kFileTooShort{IpfSniffVerdict::FileTooShort, 0, 0};

}  // namespace

uint64_t IpfBitmapChunkOffset(const uint8_t *entryHead)
{
    return uint64_t{kIpfPaletteDataOffset} + LoadU32(entryHead + kIpfPaletteLengthOffset);
}

uint32_t IpfColourCount(const uint8_t *entryHead)
{
    // The mask's set bits, counted four bytes at a time in parallel: a loop
    // over the bits would mispredict on nearly every image.
    static_assert(kIpfPresenceMaskSize % 4 == 0, "the mask is counted in whole words");
    uint32_t count = 0;
    for (uint32_t i = 0; i < kIpfPresenceMaskSize; i += 4) {
        uint32_t bits = LoadU32(entryHead + kIpfPresenceMaskOffset + i);
        bits -= (bits >> 1) & 0x55555555u;
        bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
        bits = (bits + (bits >> 4)) & 0x0F0F0F0Fu;
        count += (bits * 0x01010101u) >> 24;
    }
    return count;
}

bool IpfLayoutFits(const uint8_t *entryHead, uint32_t entrySize)
{
    // The count of triples and L come from the first 100 bytes, which a
    // shorter entry does not have.
    if (entrySize < kIpfHeadSize)
        return false;
    const uint64_t triplesEnd = uint64_t{kIpfTriplesOffset} + 3 * uint64_t{IpfColourCount(entryHead)};
    const uint64_t bitmapHeadEnd = IpfBitmapChunkOffset(entryHead) + kIpfBitmapHeadSize;
    return triplesEnd <= entrySize && bitmapHeadEnd <= entrySize;
}

IpfSniff SniffIpfHead(const uint8_t *head, uint32_t available, uint32_t storedSize)
{
    // Each tag is tested as soon as the bytes before it are at hand: a plain
    // entry is plain even where the file ends soon after its first tags.
    if (available < kIpfFormatTagsSize)
        return kFileTooShort;
    if (!HasFormatTags(head))
        return kPlain;
    if (available < kIpfHeadSize)
        return kFileTooShort;
    if (!HasTag(head + kIpfPaletteTagOffset, "pal ") || !IpfLayoutFits(head, storedSize))
        return kPlain;
    // Within the stored bytes, so below 4 GiB.
    const auto chunk = static_cast<uint32_t>(IpfBitmapChunkOffset(head));
    if (uint64_t{chunk} + kIpfBitmapHeadSize <= available)
        return SniffIpfBitmapHead(head + chunk);
    return IpfSniff{IpfSniffVerdict::NeedsBitmapHead, chunk, 0};
}

IpfSniff SniffIpfBitmapHead(const uint8_t *bitmapHead)
{
    if (!HasTag(bitmapHead, "bmp "))
        return kPlain;
    return IpfSniff{IpfSniffVerdict::Image, 0,
                    BitmapFileSize(LoadU16(bitmapHead + kIpfBitmapWidthOffset),
                                   LoadU16(bitmapHead + kIpfBitmapHeightOffset))};
}

bool ReadIpfLayout(const uint8_t *entry, uint32_t entrySize, IpfLayout *layout)
{
    if (!IpfLayoutFits(entry, entrySize))
        return false;
    const auto chunk = static_cast<uint32_t>(IpfBitmapChunkOffset(entry));
    *layout = IpfLayout{LoadU16(entry + chunk + kIpfBitmapWidthOffset), LoadU16(entry + chunk + kIpfBitmapHeightOffset),
                        chunk + kIpfBitmapHeadSize};
    return true;
}
