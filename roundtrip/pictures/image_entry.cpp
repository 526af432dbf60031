/*
 * Decodes an image entry's stored bytes into an indexed picture. The layout is read first, then
 * the pixel count is held against the caller's limit, and only then is room taken and the pixel
 * stream decoded. The palette comes from the BMP header built for the same entry. The picture is
 * handed over at the end, so a refusal leaves *picture unchanged.
 */
#include "roundtrip/pictures/image_entry.h"

#include "image/bitmap.h"
#include "image/ipf_layout.h"
#include "image/pixel_decoder.h"

bool DecodeImageEntry(const std::vector<uint8_t> &stored, IndexedPicture *picture, std::string *reason,
                      uint64_t maxPixels)
{
    // An empty vector has no room to reuse, so the pixels are allocated afresh.
    return DecodeImageEntry(stored, [](size_t) { return std::vector<uint8_t>(); }, picture, reason, maxPixels);
}

bool DecodeImageEntry(const std::vector<uint8_t> &stored, const std::function<std::vector<uint8_t>(size_t)> &roomFor,
                      IndexedPicture *picture, std::string *reason, uint64_t maxPixels)
{
    const auto size = static_cast<uint32_t>(stored.size());
    IpfLayout layout;
    if (!ReadIpfLayout(stored.data(), size, &layout)) {
        *reason = "its picture's layout does not lie within its stored bytes";
        return false;
    }
    // Multiplied in 64 bits, so that the product cannot wrap round below the limit.
    const uint64_t pixels = uint64_t{layout.width} * layout.height;
    if (pixels > maxPixels) {
        *reason = "its picture of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                  " pixels is more than the " + std::to_string(maxPixels) +
                  " pixels taken (--max-pixels raises the limit)";
        return false;
    }
    IndexedPicture result;
    result.width = static_cast<uint16_t>(layout.width);
    result.height = static_cast<uint16_t>(layout.height);
    result.pixels = roomFor(static_cast<size_t>(pixels));
    // Sizes and zeroes the vector, whatever it held.
    result.pixels.assign(static_cast<size_t>(pixels), 0);
    // A picture without pixels skips the decoder.
    if (pixels != 0 && !DecodePixelStream(result.pixels.data(), static_cast<uint32_t>(pixels),
                                          stored.data() + layout.streamOffset, size - layout.streamOffset)) {
        *reason = "its pixel stream ends before the picture does or copies from before its start, so the module "
                  "refuses to deliver it";
        return false;
    }
    // The palette exactly as the BMP the module delivers has it.
    uint8_t headers[kBitmapHeadersSize];
    BuildBitmapHeader(headers, stored.data(), layout);
    const uint8_t *quad = headers + kBitmapFileHeaderSize + kBitmapInfoHeaderSize;
    for (RgbColour &colour : result.palette) {
        colour = RgbColour{quad[2], quad[1], quad[0]};
        quad += 4;
    }
    *picture = std::move(result);
    return true;
}
