#include "base/code_pages.h"

#include <array>

namespace {

// What MultiByteToWideChar(CP_ACP, 0, ...) makes of each byte and each pair,
// written by scripts/code_page_table.py from what the probe of
// tests/platform/ansi_probe.cpp printed under Wine; Wine is the truth here,
// and where Python's codecs differ Wine is followed:
// - 1252: the bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which have no character,
//   give U+0081, U+008D, U+008F, U+0090 and U+009D (Python's cp1252 fails).
// - 932: a lead byte followed by a byte that is no trail byte (below 0x40,
//   0x7F, above 0xFC), or by one it makes no character with, gives U+30FB
//   for the two bytes; Python's cp932 fails on the lead byte alone and then
//   decodes the byte after it by itself. A lead byte before the NUL or at
//   the end of the count gives U+30FB too, where Python fails.
#include "base/code_page_1252.inc"
#include "base/code_page_932.inc"

constexpr int kCodePage932Rows = static_cast<int>(sizeof kCodePage932LeadBytes);

// The row of kCodePage932Pairs for each byte; -1 for one that is no lead byte.
struct LeadByteRows {
    int8_t row[256];
    constexpr LeadByteRows() : row()
    {
        for (int8_t &entry : row)
            entry = -1;
        for (int r = 0; r < kCodePage932Rows; ++r)
            row[kCodePage932LeadBytes[r]] = static_cast<int8_t>(r);
    }
};

constexpr LeadByteRows kCodePage932RowOf;

// The pairs the conversion makes begin with the lead bytes the name rules
// know, and every row holds a unit for every trail byte.
constexpr bool TablesAgree()
{
    for (int byte = 0; byte < 256; ++byte)
        if ((kCodePage932RowOf.row[byte] >= 0) != IsCodePage932LeadByte(static_cast<uint8_t>(byte)))
            return false;
    for (int r = 0; r < kCodePage932Rows; ++r)
        if (kCodePage932Pairs[r][kCodePage932LastTrail - kCodePage932FirstTrail] == 0)
            return false;
    return true;
}
static_assert(TablesAgree(), "the code page 932 table disagrees with IsCodePage932LeadByte or is cut short");

// The spelling of every unit, 0xFFFF for none: a byte b as 0x00bb, a pair as
// lead << 8 | trail (a lead byte is never 0, so the two never meet).
constexpr uint16_t kNoSpelling = 0xFFFF;
using Spellings = std::array<uint16_t, 0x10000>;

// Rows 0xED and 0xEE repeat characters of rows 0xFA to 0xFC; Windows writes
// those characters with the later rows.
int LeadPreference(uint8_t lead) { return lead == 0xED || lead == 0xEE ? 0x100 + lead : lead; }

Spellings MakeSpellings(CodePage page)
{
    Spellings spellings;
    spellings.fill(kNoSpelling);
    const char16_t *alone = page == CodePage::Japanese ? kCodePage932Bytes : kCodePage1252Bytes;
    for (int byte = 0; byte < 256; ++byte)
        if (!IsLeadByte(page, static_cast<uint8_t>(byte)) && spellings[alone[byte]] == kNoSpelling)
            spellings[alone[byte]] = static_cast<uint16_t>(byte);
    if (page != CodePage::Japanese)
        return spellings;
    for (int r = 0; r < kCodePage932Rows; ++r) {
        const uint8_t lead = kCodePage932LeadBytes[r];
        for (unsigned trail = kCodePage932FirstTrail; trail <= kCodePage932LastTrail; ++trail) {
            const char16_t unit = kCodePage932Pairs[r][trail - kCodePage932FirstTrail];
            uint16_t &spelling = spellings[unit];
            const bool better = spelling == kNoSpelling ||
                                (spelling > 0xFF && LeadPreference(lead) < LeadPreference(spelling >> 8));
            if (better)
                spelling = static_cast<uint16_t>(lead << 8 | trail);
        }
    }
    return spellings;
}

const Spellings &SpellingsOf(CodePage page)
{
    static const Spellings western = MakeSpellings(CodePage::Western);
    static const Spellings japanese = MakeSpellings(CodePage::Japanese);
    return page == CodePage::Japanese ? japanese : western;
}

}  // namespace

size_t CodePageToUtf16(CodePage page, const uint8_t *bytes, size_t length, char16_t *out, size_t capacity)
{
    const bool japanese = page == CodePage::Japanese;
    const char16_t *alone = japanese ? kCodePage932Bytes : kCodePage1252Bytes;
    size_t units = 0;
    for (size_t i = 0; i < length; ++units) {
        const uint8_t byte = bytes[i++];
        char16_t unit = alone[byte];
        const int row = japanese ? kCodePage932RowOf.row[byte] : -1;
        if (row >= 0 && i < length && bytes[i] != 0) {
            const unsigned trail = bytes[i++];
            unit = trail >= kCodePage932FirstTrail && trail <= kCodePage932LastTrail
                       ? kCodePage932Pairs[row][trail - kCodePage932FirstTrail]
                       : kCodePage932OtherPair;
        }
        if (units < capacity)
            out[units] = unit;
    }
    return units;
}

size_t Utf16UnitToCodePage(CodePage page, char16_t unit, uint8_t *out)
{
    const uint16_t spelling = SpellingsOf(page)[unit];
    if (spelling == kNoSpelling)
        return 0;
    if (spelling <= 0xFF) {
        out[0] = static_cast<uint8_t>(spelling);
        return 1;
    }
    out[0] = static_cast<uint8_t>(spelling >> 8);
    out[1] = static_cast<uint8_t>(spelling);
    return 2;
}
