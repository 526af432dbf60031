// Writing IPF image entries: the layout the module reads, with a real pixel
// token stream (literals, fills, and copies found over the 4096-byte window).
#pragma once

#include <cstdint>
#include <vector>

#include "roundtrip/pictures/indexed_picture.h"

// The IPF entry for the picture. Palette indices 16 to 239 carry their
// colours; the format stores no colour for 0 to 15 and 240 to 255, which a
// viewer shows black. Every pixel value, those included, round-trips.
std::vector<uint8_t> EncodeIpfImage(const IndexedPicture &picture);
