// UTF-8 and UTF-16 text in strings, for the tools' names, paths and
// messages (base/unicode.h does the characters).
#pragma once

#include <cstdint>
#include <string>

// UTF-8 of the units; an unpaired surrogate, which no UTF-8 can hold,
// becomes U+FFFD. For paths in messages; names go through the rules of
// roundtrip/text/file_names.h.
std::string Utf8FromUtf16(const std::u16string &units);

// The units of UTF-8 text; false when bytes is not well-formed UTF-8
// (overlong forms, surrogates and values beyond U+10FFFF included).
bool Utf16FromUtf8(const std::string &bytes, std::u16string *units);

// ASCII text as UTF-16 units, one a byte.
inline std::u16string Utf16OfAscii(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A character appended in either form.
void AppendUtf8(uint32_t character, std::string *out);
void AppendUtf16(uint32_t character, std::u16string *out);
