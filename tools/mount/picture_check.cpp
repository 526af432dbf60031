#include "tools/mount/picture_check.h"

#include <algorithm>
#include <vector>

#include "base/byte_order.h"
#include "image/ipf_layout.h"
#include "image/pixel_decoder.h"

namespace {

// The stream is read in pieces of this size, one window per thread.
constexpr uint32_t kWindowSize = 64 * 1024;

// The bitmap chunk's head, read from where the entry's head says it is.
bool ReadLayout(const HeldArchive &archive, uint32_t position, uint32_t storedSize, IpfLayout *layout)
{
    uint8_t head[kIpfHeadSize];
    if (storedSize < kIpfHeadSize || !archive.ReadUnchecked(position, kIpfHeadSize, head) ||
        !IpfLayoutFits(head, storedSize))
        return false;
    // Within the stored bytes, as IpfLayoutFits made sure.
    const auto chunk = static_cast<uint32_t>(IpfBitmapChunkOffset(head));
    uint8_t bitmapHead[kIpfBitmapHeadSize];
    if (!archive.ReadUnchecked(uint64_t{position} + chunk, kIpfBitmapHeadSize, bitmapHead))
        return false;
    *layout = IpfLayout{LoadU16(bitmapHead + kIpfBitmapWidthOffset), LoadU16(bitmapHead + kIpfBitmapHeightOffset),
                        chunk + kIpfBitmapHeadSize};
    return true;
}

}  // namespace

PictureVerdict CheckPicture(const HeldArchive &archive, uint32_t position, uint32_t storedSize, uint64_t maxPixels,
                            PictureShape *shape)
{
    IpfLayout layout;
    if (!ReadLayout(archive, position, storedSize, &layout))
        return archive.StillTheSame() ? PictureVerdict::DoesNotDecode : PictureVerdict::Unreadable;
    *shape = PictureShape{layout.width, layout.height};
    const uint64_t pixels = uint64_t{layout.width} * layout.height;
    if (pixels > maxPixels)
        return PictureVerdict::TooLarge;
    thread_local std::vector<uint8_t> window;
    window.resize(kWindowSize);
    PixelStreamWalk walk;
    walk.length = static_cast<uint32_t>(pixels);
    uint32_t at = layout.streamOffset;  // from the entry's first byte
    while (!walk.failed && walk.produced < walk.length && at < storedSize) {
        const uint32_t piece = std::min(kWindowSize, storedSize - at);
        if (!archive.ReadUnchecked(uint64_t{position} + at, piece, window.data()))
            return PictureVerdict::Unreadable;
        const size_t taken = WalkPixelStream(&walk, window.data(), piece);
        if (taken == 0 && piece < kWindowSize)
            break;  // a token cut by the end of the stored bytes
        at += static_cast<uint32_t>(taken);
    }
    return PixelStreamComplete(walk) ? PictureVerdict::Decodes : PictureVerdict::DoesNotDecode;
}
