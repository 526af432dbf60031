/*
 * Spells bytes as lower-case hex, two digits each, the high half first.
 */
#include "roundtrip/text/hex.h"

std::string LowerHexOf(const uint8_t *bytes, size_t size)
{
    std::string hex;
    hex.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        hex += kLowerHexDigits[bytes[i] >> 4];
        hex += kLowerHexDigits[bytes[i] & 15];
    }
    return hex;
}
