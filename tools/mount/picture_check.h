// Whether an image entry's picture decodes, learnt without decoding it: its
// layout from the fixed places of its head, and its pixel stream followed
// token by token through a small window, so that no memory for its pixels
// is needed. The answer is exactly the decoder's (and the plug-in's), so the
// names and kinds a mount shows can be settled at mount time while every
// picture is made only when first asked for.
#pragma once

#include <cstdint>

#include "tools/mount/held_archive.h"

enum class PictureVerdict : uint8_t {
    Decodes,        // shown as a picture of width x height
    DoesNotDecode,  // its layout or its pixel stream fails: the plug-in refuses it
    TooLarge,       // more pixels than the mount makes: shown as stored
    Unreadable,     // the archive could not be read, or changed
};

struct PictureShape {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Checks the image entry of storedSize bytes at position. A picture with no
// pixels decodes (width or height 0).
PictureVerdict CheckPicture(const HeldArchive &archive, uint32_t position, uint32_t storedSize,
                            uint64_t maxPixels, PictureShape *shape);
