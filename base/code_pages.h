// The two ANSI code pages the game's names come in: 932 (Japanese, with
// two-byte characters) and 1252 (Western). Bytes are turned into UTF-16 as
// MultiByteToWideChar with flags 0 turns them (the tables of code_page_*.inc,
// made from what Wine 8.0 converts), so that the emulated system, the host
// and the packer agree with a Windows program under Wine on every name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

enum class CodePage : uint16_t {
    Western = 1252,
    Japanese = 932,
};

// A byte that begins a two-byte character in code page 932, as Windows
// defines it.
constexpr bool IsCodePage932LeadByte(uint8_t byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

constexpr bool IsLeadByte(CodePage page, uint8_t byte)
{
    return page == CodePage::Japanese && IsCodePage932LeadByte(byte);
}

// Converts length bytes as MultiByteToWideChar(page, 0, ...) does: a lead
// byte and the byte after it make one unit, whatever that byte is, unless it
// is a NUL or beyond the end; every other byte, a lead byte so left alone
// included, makes one unit. Stores the first capacity units in out and
// returns how many the whole string makes (never more than length).
size_t CodePageToUtf16(CodePage page, const uint8_t *bytes, size_t length, char16_t *out, size_t capacity);

// The bytes that spell a UTF-16 unit in the code page, written to out (room
// for 2): 1 or 2 of them, or 0 when the code page has no character for it.
// Where several byte sequences give the same unit, the one Windows writes
// back is chosen: a single byte, then the lowest lead byte, the NEC-selected
// rows 0xED and 0xEE of 932 last.
size_t Utf16UnitToCodePage(CodePage page, char16_t unit, uint8_t *out);

// ---- exact conversions, for names that must come back as they were ---------
// Inline, since only the tools use them: the module's code allocates no
// strings.

// The bytes that spell the UTF-16 text in the code page, when every unit has
// a spelling and the bytes convert back to the same units; nullopt otherwise.
inline std::optional<std::string> ExactCodePageOfUtf16(CodePage page, const std::u16string &units)
{
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        uint8_t spelled[2];
        const size_t count = Utf16UnitToCodePage(page, unit, spelled);
        if (count == 0)
            return std::nullopt;
        bytes.append(reinterpret_cast<const char *>(spelled), count);
    }
    std::u16string back(bytes.size(), u'\0');
    back.resize(CodePageToUtf16(page, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &back[0],
                                back.size()));
    if (back != units)
        return std::nullopt;  // a NUL among the units cut a two-byte character short
    return bytes;
}

// The UTF-16 of the bytes when every character of them converts and
// converts back to the same bytes; nullopt when one does not (a broken
// two-byte character, a lead byte at the end, a duplicate spelling of a
// character that Windows writes another way).
inline std::optional<std::u16string> ExactUtf16OfCodePage(CodePage page, const std::string &bytes)
{
    std::u16string units(bytes.size(), u'\0');
    units.resize(CodePageToUtf16(page, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &units[0],
                                 units.size()));
    const std::optional<std::string> back = ExactCodePageOfUtf16(page, units);
    if (!back || *back != bytes)
        return std::nullopt;
    return units;
}
