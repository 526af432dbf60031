// UTF-16 and UTF-8, one character at a time: what the emulated system's
// wide paths, the host's names and the packer's file names all need. Nothing
// here allocates; callers keep the text in whatever storage they use.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kLargestCharacter = 0x10FFFF;
constexpr uint32_t kReplacementCharacter = 0xFFFD;

constexpr bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The character at units[*i] of count units, and *i moved past it: a high
// and a low surrogate make one character, an unpaired surrogate stands for
// itself (callers decide what that means). *i < count.
inline uint32_t NextUtf16Character(const char16_t *units, size_t count, size_t *i)
{
    const uint32_t unit = units[(*i)++];
    if (IsHighSurrogate(unit) && *i < count && IsLowSurrogate(units[*i]))
        return 0x10000 + ((unit - 0xD800) << 10) + (units[(*i)++] - 0xDC00u);
    return unit;
}

// Units of a character: 1, or 2 beyond U+FFFF. Writes them to out.
inline size_t EncodeUtf16(uint32_t character, char16_t *out)
{
    if (character < 0x10000) {
        out[0] = static_cast<char16_t>(character);
        return 1;
    }
    out[0] = static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
    return 2;
}

// Bytes of a character's UTF-8.
constexpr size_t Utf8Length(uint32_t character)
{
    return character < 0x80 ? 1 : character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 of a character (at most U+10FFFF; a surrogate is written
// as its three bytes, which callers that need well-formed text avoid) to
// out, which has room for 4 bytes; returns how many it wrote.
inline size_t EncodeUtf8(uint32_t character, char *out)
{
    auto asByte = [](uint32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); };
    if (character < 0x80) {
        out[0] = asByte(character);
        return 1;
    }
    if (character < 0x800) {
        out[0] = asByte(0xC0 | (character >> 6));
        out[1] = asByte(0x80 | (character & 0x3F));
        return 2;
    }
    if (character < 0x10000) {
        out[0] = asByte(0xE0 | (character >> 12));
        out[1] = asByte(0x80 | ((character >> 6) & 0x3F));
        out[2] = asByte(0x80 | (character & 0x3F));
        return 3;
    }
    out[0] = asByte(0xF0 | (character >> 18));
    out[1] = asByte(0x80 | ((character >> 12) & 0x3F));
    out[2] = asByte(0x80 | ((character >> 6) & 0x3F));
    out[3] = asByte(0x80 | (character & 0x3F));
    return 4;
}

// The character whose UTF-8 begins at bytes[*i] of count bytes, and *i moved
// past it. False, with *i unchanged, when the bytes there are not
// well-formed UTF-8: a stray or missing continuation byte, an overlong form,
// a surrogate, or a value beyond U+10FFFF. *i < count.
inline bool NextUtf8Character(const char *bytes, size_t count, size_t *i, uint32_t *character)
{
    const auto at = [bytes](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    const uint8_t lead = at(*i);
    size_t length;
    uint32_t value;
    uint32_t least;  // the smallest character of this length: anything below is overlong
    if (lead < 0x80) {
        *character = lead;
        ++*i;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, least = 0x10000;
    } else {
        return false;
    }
    if (count - *i < length)
        return false;
    for (size_t k = 1; k < length; ++k) {
        const uint8_t next = at(*i + k);
        if ((next & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < least || value > kLargestCharacter || IsSurrogate(value))
        return false;
    *character = value;
    *i += length;
    return true;
}
