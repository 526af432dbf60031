// An 8-bit picture with its palette: what the packer reads from BMP files
// and what the IPF encoder stores.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct RgbColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

struct IndexedPicture {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint8_t> pixels;  // width * height palette indices, top row first
    std::array<RgbColour, 256> palette{};
};
