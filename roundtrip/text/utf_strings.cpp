/*
 * Converts between UTF-8 and UTF-16 one character at a time; the decoding helpers advance the
 * index themselves.
 */
#include "roundtrip/text/utf_strings.h"

#include "base/unicode.h"

void AppendUtf8(uint32_t character, std::string *out)
{
    char bytes[4];
    out->append(bytes, EncodeUtf8(character, bytes));
}

void AppendUtf16(uint32_t character, std::u16string *out)
{
    char16_t units[2];
    out->append(units, EncodeUtf16(character, units));
}

std::string Utf8FromUtf16(const std::u16string &units)
{
    std::string out;
    for (size_t i = 0; i < units.size();) {
        const uint32_t character = NextUtf16Character(units.data(), units.size(), &i);
        // An unpaired surrogate is replaced, so such a name does not convert back to the same
        // units.
        AppendUtf8(IsSurrogate(character) ? kReplacementCharacter : character, &out);
    }
    return out;
}

bool Utf16FromUtf8(const std::string &bytes, std::u16string *units)
{
    units->clear();
    for (size_t i = 0; i < bytes.size();) {
        uint32_t character;
        // On failure units keeps what was converted so far, so it is complete only when true is
        // returned.
        if (!NextUtf8Character(bytes.data(), bytes.size(), &i, &character))
            return false;
        AppendUtf16(character, units);
    }
    return true;
}
