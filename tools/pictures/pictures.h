// Picture files for 8-bit indexed pictures: PNG (libpng on Linux, the
// Windows Imaging Component on Windows) and BMP (our own code on both).
//
//   DecodePictureFile   a PNG or BMP file -> its pixels, indexed or truecolour
//   IndexPicture        those pixels -> an IndexedPicture in a given palette
//   EncodePictureFile   an IndexedPicture -> an 8-bit indexed PNG or BMP file
//
// Accepted: indexed PNG of 1, 2, 4 or 8 bits, 8-bit greyscale or RGB PNG
// (with alpha only where every pixel is opaque), 8-bit BMP, 24- or 32-bit
// BMP; at most 65535 pixels in either direction. Anything else is refused
// with a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pictures/indexed_picture.h"

enum class PictureFormat : uint8_t { Png, Bmp };

// A picture file's pixels as the file has them.
struct DecodedPicture {
    uint16_t width = 0;
    uint16_t height = 0;
    bool indexed = false;
    // indexed: width * height indices, top row first, and the file's palette
    // (paletteSize entries of it; the rest black).
    std::vector<uint8_t> indices;
    std::array<RgbColour, 256> palette{};
    uint32_t paletteSize = 0;
    // truecolour: width * height colours, top row first.
    std::vector<RgbColour> colours;
};

// The format of a file by its first bytes; false when it is neither.
bool SniffPictureFormat(const std::vector<uint8_t> &file, PictureFormat *format);

// Decodes a PNG or BMP file. False with a message for a file that is
// neither, is cut short or damaged, or holds a kind of picture not accepted.
bool DecodePictureFile(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error);

// The picture in the palette of original: an indexed file keeps its indices
// and its own palette; a truecolour one takes, for each pixel, original's
// index at that place when it has that colour, else the first index of
// 16-239, else of 0-255, with that colour. False with a message naming the
// number of colours that original's palette does not have.
bool IndexPicture(const DecodedPicture &decoded, const IndexedPicture &original, IndexedPicture *picture,
                  std::string *error);

// An 8-bit indexed PNG or BMP with all 256 palette entries. False with a
// message when the system's codec fails.
bool EncodePictureFile(PictureFormat format, const IndexedPicture &picture, std::vector<uint8_t> *file,
                       std::string *error);

// The palette indices 0-15 and 240-255 that pixels of the picture use with
// a colour other than black: an IPF image stores no colour for them.
std::vector<uint8_t> UnstorableColoursInUse(const IndexedPicture &picture);

// "0, 3, 241-243": indices for a message.
std::string DescribeIndices(const std::vector<uint8_t> &indices);
