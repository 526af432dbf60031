// The system's PNG codec behind pictures.h: libpng (png_libpng.cpp) or the
// Windows Imaging Component (png_wic.cpp). Both accept and refuse the same
// kinds of picture and give the same pixels.
#pragma once

#include <string>
#include <vector>

#include "tools/pictures/pictures.h"

bool DecodePng(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error);
bool EncodePng(const IndexedPicture &picture, std::vector<uint8_t> *file, std::string *error);

// The largest side an IPF picture has.
constexpr uint32_t kLargestPictureSide = 65535;
