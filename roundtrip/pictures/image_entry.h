// An image entry's picture, decoded from its stored bytes by the module's
// own layout reader and pixel decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "roundtrip/pictures/indexed_picture.h"

// The picture of an image entry's stored bytes, as the module would deliver
// it: the pixels it decodes and the 256-entry palette of its BMP (entries
// without a colour, 0-15 and 240-255 among them, black). False with the
// reason when the module would refuse to deliver it; maxPixels bounds the
// picture this process is willing to hold.
bool DecodeImageEntry(const std::vector<uint8_t> &stored, IndexedPicture *picture, std::string *reason,
                      uint64_t maxPixels = kDefaultMaxPixels);
