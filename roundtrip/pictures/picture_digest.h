// The digest the manifest records of what a picture shows.
#pragma once

#include <string>

#include "roundtrip/pictures/indexed_picture.h"

// The digest of what a picture shows: its size, pixels and palette.
std::string PictureDigest(const IndexedPicture &picture);
