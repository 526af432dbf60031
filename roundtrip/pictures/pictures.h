// Picture files for 8-bit indexed pictures: PNG (libpng on Linux, the
// Windows Imaging Component on Windows) and BMP (our own code on both).
//
//   DecodePictureFile   a PNG or BMP file -> its pixels, indexed or truecolour
//   MapColours          truecolour pixels -> indices of a given palette
//   IndexPicture        those pixels -> an IndexedPicture in a given palette
//   EncodePictureFile   an IndexedPicture -> an 8-bit indexed PNG or BMP file
//
// Accepted: every PNG an editor writes (indexed of 1, 2, 4 or 8 bits with or
// without transparency entries, greyscale of 1 to 16 bits, greyscale with
// alpha, RGB, RGBA, 16 bits a channel where each channel is an 8-bit value
// times 257), BMP indexed of 1, 4 or 8 bits (uncompressed, RLE8, RLE4) and
// of 24 or 32 bits (uncompressed, or 8-bit colour masks); at most 65535
// pixels in either direction and at most maxPixels in all, checked before
// anything is allocated for them. Every pixel must be opaque. Anything else
// is refused with a message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "roundtrip/pictures/indexed_picture.h"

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

// What a PNG or BMP file declares in its header, read without decoding it.
struct PictureHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    bool indexed = false;  // a palette of colours, not colours of their own
};
// False when the header is not there.
bool ReadPictureHeader(const std::vector<uint8_t> &file, PictureHeader *header);

// Empty when a picture of width x height is within maxPixels, else the
// refusal: its size, the limit and the option that raises it.
std::string PixelLimitRefusal(uint64_t width, uint64_t height, uint64_t maxPixels);

// Decodes a PNG or BMP file. False with a message for a file that is
// neither, is cut short or damaged, holds a kind of picture not accepted, or
// has more than maxPixels pixels.
bool DecodePictureFile(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error,
                       uint64_t maxPixels = kDefaultMaxPixels);

// A colour that a palette does not have, where it first occurs.
struct MissingColour {
    uint32_t x = 0;
    uint32_t y = 0;
    RgbColour colour;
};

// Truecolour pixels as indices of original's palette: each pixel takes
// original's index at that place when it has that colour (the pictures
// being the same size), else the first index of 16-239, else of 0-255,
// with that colour.
struct ColourMapping {
    std::vector<uint8_t> pixels;
    uint64_t missingCount = 0;           // distinct colours the palette lacks
    std::vector<MissingColour> missing;  // the first few of them, in pixel order
};
ColourMapping MapColours(const std::vector<RgbColour> &colours, uint16_t width, uint16_t height,
                         const IndexedPicture &original);

// "3 colours are not in the original palette, first at (12, 4) #FF00FF,
// (0, 5) #00FF00, (3, 5) #102030".
std::string DescribeMissingColours(const ColourMapping &mapping);

// "#FF00FF".
std::string HexColour(const RgbColour &colour);

// The picture in the palette of original: an indexed file keeps its indices
// and its own palette; a truecolour one is mapped with MapColours. False
// with a message naming the colours that original's palette does not have.
bool IndexPicture(const DecodedPicture &decoded, const IndexedPicture &original, IndexedPicture *picture,
                  std::string *error);

// An 8-bit indexed PNG or BMP with all 256 palette entries. False with a
// message when the system's codec fails.
bool EncodePictureFile(PictureFormat format, const IndexedPicture &picture, std::vector<uint8_t> *file,
                       std::string *error);

// Takes the next bytes of a file; false with the reason to stop.
using PictureSink = std::function<bool(const uint8_t *data, size_t size, std::string *error)>;

// The same file handed to sink in order as it is made, so that nobody need
// hold it whole (a PNG through libpng comes a few kilobytes at a time).
// False with a message when the codec fails, or with sink's reason.
bool EncodePictureFileTo(PictureFormat format, const IndexedPicture &picture, const PictureSink &sink,
                         std::string *error);

// The palette indices 0-15 and 240-255 that pixels of the picture use with
// a colour other than black: an IPF image stores no colour for them.
std::vector<uint8_t> UnstorableColoursInUse(const IndexedPicture &picture);

// "0, 3, 241-243": indices for a message.
std::string DescribeIndices(const std::vector<uint8_t> &indices);
