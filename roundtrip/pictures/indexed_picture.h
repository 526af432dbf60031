// An 8-bit picture with its palette: what an IPF image entry decodes to,
// what the picture codecs read and write, and what the IPF encoder stores.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The most pixels a picture may have before the tools refuse to hold it
// (or keep it as stored): far beyond any picture of the game, far below
// what would exhaust memory. Options raise it.
constexpr uint64_t kDefaultMaxPixels = uint64_t{64} << 20;

// The largest side an IPF picture has (and so a picture the tools make or
// take), and the most pixels such a picture can have.
constexpr uint32_t kLargestPictureSide = 65535;
constexpr uint64_t kMostPicturePixels = uint64_t{kLargestPictureSide} * kLargestPictureSide;

struct RgbColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

inline bool SameColour(const RgbColour &a, const RgbColour &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

struct IndexedPicture {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint8_t> pixels;  // width * height palette indices, top row first
    std::array<RgbColour, 256> palette{};
};
