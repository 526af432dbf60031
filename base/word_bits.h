// Looking at eight bytes at once. A word is loaded little-endian (base/byte_order.h),
// so byte 0 of the word is the first byte in memory, whatever the machine.
// A "mark" is bit 7 of a byte of the result, set for the bytes that qualify.
#pragma once

#include <cstdint>

constexpr uint64_t kEveryByte = 0x0101010101010101u;
constexpr uint64_t kHighBitOfEveryByte = 0x80 * kEveryByte;

// Marks the zero bytes of the word; the lowest mark is exact, those above
// it may also mark a 0x01 byte behind a zero one.
inline uint64_t MarkZeroBytes(uint64_t word) { return (word - kEveryByte) & ~word & kHighBitOfEveryByte; }

// True when some byte of the word is zero.
inline bool HasZeroByte(uint64_t word) { return MarkZeroBytes(word) != 0; }

// Marks the bytes that equal value, exactly: no byte is marked by a borrow
// from its neighbour.
inline uint64_t MarkBytesEqualTo(uint64_t word, uint8_t value)
{
    constexpr uint64_t kLow7 = 0x7F * kEveryByte;
    const uint64_t x = word ^ (kEveryByte * value);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The position (0 to 7) of the first and of the last marked byte; marks is not 0.
inline int LowestMarkedByte(uint64_t marks) { return __builtin_ctzll(marks) >> 3; }
inline int HighestMarkedByte(uint64_t marks) { return (63 - __builtin_clzll(marks)) >> 3; }

// The bytes 'A' to 'Z' of the word made lower case, and no others: each
// byte's low seven bits are compared with both ends of the range, and bytes
// of 0x80 and above are left as they are.
inline uint64_t FoldAsciiUpperCase(uint64_t word)
{
    const uint64_t low = word & (0x7F * kEveryByte);
    const uint64_t fromA = low + 0x3F * kEveryByte;  // bit 7 set from 'A' (0x41) up
    const uint64_t pastZ = low + 0x25 * kEveryByte;  // bit 7 set from '[' (0x5B) up
    const uint64_t upper = ~word & fromA & ~pastZ & kHighBitOfEveryByte;
    return word | (upper >> 2);
}

// ---- the same for a word of four 16-bit units, as UTF-16 text is ----------------

constexpr uint64_t kEveryUnit = 0x0001000100010001u;
constexpr uint64_t kHighBitOfEveryUnit = 0x8000 * kEveryUnit;

// True when some unit of the word is zero.
inline bool HasZeroUnit(uint64_t word) { return ((word - kEveryUnit) & ~word & kHighBitOfEveryUnit) != 0; }

// The units U+0041 to U+005A of the word made U+0061 to U+007A, and no others.
inline uint64_t FoldAsciiUpperCaseUnits(uint64_t word)
{
    const uint64_t low = word & (0x7FFF * kEveryUnit);
    const uint64_t fromA = low + (0x8000 - 0x41) * kEveryUnit;  // bit 15 set from U+0041 up
    const uint64_t pastZ = low + (0x8000 - 0x5B) * kEveryUnit;  // bit 15 set from U+005B up
    const uint64_t upper = ~word & fromA & ~pastZ & kHighBitOfEveryUnit;
    return word | (upper >> 10);
}
