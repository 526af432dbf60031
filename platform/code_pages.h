// The lead bytes of code page 932, as Windows defines them: a byte that
// begins a two-byte character. The emulated system and the tests' models
// share this one definition.
#pragma once

#include <cstdint>

constexpr bool IsCodePage932LeadByte(uint8_t byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
