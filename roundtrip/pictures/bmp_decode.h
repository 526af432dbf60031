// BMP files as editors write them, for DecodePictureFile (pictures.h).
#pragma once

#include <string>
#include <vector>

#include "roundtrip/pictures/pictures.h"

// An indexed BMP of 1, 4 or 8 bits (uncompressed, RLE8 or RLE4) or a
// truecolour one of 24 or 32 bits (uncompressed, or 32 bits with 8-bit
// colour masks). False with a message for anything else or a damaged file.
// The caller has bounded the size the header declares.
bool DecodeBmpFile(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error);
