// What repack makes of a picture file in the folder: for an image entry,
// the file compared with the picture the archive holds; for a new file,
// whether it becomes an IPF image.
//
// An edited file is read by colour unless its palette says otherwise, so
// that no editor's save changes the picture's palette without a word:
//   - an indexed file whose palette is the original's (the entries it has)
//     is read by index;
//   - an indexed file whose pixels are the original's indices and whose
//     palette has other colours in some entries is a palette edit;
//   - any other file (truecolour, greyscale, an indexed one whose palette
//     was compacted, reordered or extended) is read by colour: each colour
//     to the original palette's index, the pixel's own original index
//     first, then the first of 16-239 with it;
//   - an indexed file whose palette keeps the original's order and has new
//     colours (colours the original palette lacks) in some entries, its
//     pixels drawn, is a palette edit with its pixels changed;
//   - anything else with colours the original palette lacks is refused.
// Unchanged when the picture comes out the original's; pixels may then use
// entries 0-15 and 240-255 only where black, and a palette edit may change
// only entries 16-239 (an IPF image stores no other colour).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "roundtrip/pictures/pictures.h"

enum class PictureVerdict : uint8_t { Unchanged, ChangedPixels, ChangedPalette, Refused };

struct PictureDecision {
    PictureVerdict verdict = PictureVerdict::Refused;
    IndexedPicture picture;                // ChangedPixels, ChangedPalette: what to store
    bool pixelsChanged = false;            // ChangedPalette: the pixels too
    std::vector<uint8_t> paletteChanges;   // ChangedPalette: the entries with new colours
    std::string message;                   // Refused: what is wrong and what to do
};

// The file (decoded) against the original picture.
PictureDecision DecideEditedPicture(const DecodedPicture &file, const IndexedPicture &original);

// The same from the bytes of the file and the entry's stored bytes, each
// picture bounded by maxPixels before it is decoded. An indexed file whose
// pixels and palette have the original's PictureDigest (as unpack wrote
// it) is unchanged without decoding the stored bytes.
PictureDecision DecideEditedPictureFile(const std::vector<uint8_t> &file, const std::vector<uint8_t> &stored,
                                        const std::string &originalDigest, uint64_t maxPixels);

// "palette entries 20, 21 changed" (and "and pixels"), for the report;
// empty for a change of pixels only.
std::string DescribePaletteChange(const PictureDecision &decision);

enum class NewFileVerdict : uint8_t { Plain, Picture, Refused };

struct NewFileDecision {
    NewFileVerdict verdict = NewFileVerdict::Plain;
    IndexedPicture picture;  // Picture: what to store as an IPF image
    std::string message;     // Refused: why
};

// A file new to the archive: an indexed PNG or BMP becomes an IPF image
// with its own palette; any other file is stored as it is.
NewFileDecision DecideNewFile(const std::vector<uint8_t> &bytes, uint64_t maxPixels);
