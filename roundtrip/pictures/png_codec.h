// The system's PNG codec behind pictures.h: libpng (png_libpng.cpp) or the
// Windows Imaging Component (png_wic.cpp). Both accept and refuse the same
// kinds of picture and give the same pixels; what they share of the checks
// is here, in pictures.cpp.
#pragma once

#include <string>
#include <vector>

#include "roundtrip/pictures/pictures.h"

bool DecodePng(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error, uint64_t maxPixels);
bool EncodePng(const IndexedPicture &picture, std::vector<uint8_t> *file, std::string *error);
// The same bytes handed to sink as they are made; false with the codec's
// message or sink's reason.
bool EncodePngTo(const IndexedPicture &picture, const PictureSink &sink, std::string *error);

// What a file's pixels hold that an IPF picture cannot: gathered pixel by
// pixel while decoding, told once the picture is done.
struct PixelChecks {
    uint64_t transparent = 0;
    uint32_t transparentX = 0;
    uint32_t transparentY = 0;
    uint64_t offScale = 0;                // 16-bit pixels that are no 8-bit colour
    std::vector<std::string> firstOffScale;  // "(x, y) #RRRRGGGGBBBB" of the first few
};

// A pixel of 8 bits a channel: only its alpha is checked.
inline void CheckAlpha(PixelChecks *checks, uint32_t x, uint32_t y, bool opaque)
{
    if (opaque)
        return;
    if (checks->transparent++ == 0) {
        checks->transparentX = x;
        checks->transparentY = y;
    }
}

// A pixel of 16 bits a channel: its colour when each channel is an 8-bit
// value times 257 (as an editor widens 8-bit colours), else counted.
void CheckWidePixel(PixelChecks *checks, uint32_t x, uint32_t y, const uint16_t rgba[4], RgbColour *colour);

// True when no pixel was refused; else false with the message.
bool PixelsTaken(const PixelChecks &checks, std::string *error);
