// Bytes in hexadecimal: digests and name fields in lower case, the escapes
// of names (\xHH, %HH, \u00HH) in upper case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Two upper-case digits.
inline std::string UpperHexByte(uint8_t byte) { return std::string{kUpperHexDigits[byte >> 4], kUpperHexDigits[byte & 15]}; }

// Two lower-case digits a byte, in order.
std::string LowerHexOf(const uint8_t *bytes, size_t size);
inline std::string HexOfBytes(const std::string &bytes)
{
    return LowerHexOf(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}
