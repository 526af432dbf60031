/*
 * Feeds the size, then the pixel indices, then each palette entry as red, green, blue to SHA-256
 * and returns the hash in hex.
 */
#include "roundtrip/pictures/picture_digest.h"

#include "roundtrip/sha256.h"

std::string PictureDigest(const IndexedPicture &picture)
{
    Sha256 hash;
    // Low byte first, so the digest is the same on any host.
    const uint8_t size[4] = {static_cast<uint8_t>(picture.width), static_cast<uint8_t>(picture.width >> 8),
                             static_cast<uint8_t>(picture.height), static_cast<uint8_t>(picture.height >> 8)};
    hash.Add(size, sizeof size);
    hash.Add(picture.pixels.data(), picture.pixels.size());
    for (const RgbColour &colour : picture.palette) {
        const uint8_t rgb[3] = {colour.red, colour.green, colour.blue};
        hash.Add(rgb, 3);
    }
    return HexOf(hash.Finish());
}
