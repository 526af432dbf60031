// An image entry's picture, decoded from its stored bytes by the module's
// own layout reader and pixel decoder.
#pragma once

#include <cstdint>
#include <functional>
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
// The same, the pixels decoded into the room roomFor(pixels) gives, whose
// capacity is used again when it is enough: a caller that decodes picture
// after picture keeps the pages it has instead of the system's handing out
// fresh ones each time.
bool DecodeImageEntry(const std::vector<uint8_t> &stored, const std::function<std::vector<uint8_t>(size_t)> &roomFor,
                      IndexedPicture *picture, std::string *reason, uint64_t maxPixels);
