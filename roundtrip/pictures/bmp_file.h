// Reading and writing uncompressed 8-bit BMP files, for the packer and for
// drawing the project's sample pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "roundtrip/pictures/indexed_picture.h"

// Reads an uncompressed 8-bit BMP (bottom-up or top-down rows, any palette
// size up to 256). False with a message for anything else.
bool ReadIndexedBmp(const std::vector<uint8_t> &file, IndexedPicture *picture, std::string *error);

// A bottom-up 8-bit BMP with a full 256-colour palette and zero row padding,
// its headers as the plug-in writes those of the BMP files it delivers.
std::vector<uint8_t> WriteIndexedBmp(const IndexedPicture &picture);
