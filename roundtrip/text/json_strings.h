// Names as JSON string literals, as the listings print them: the bytes of a
// path, a name decoded in its code page, a UTF-16 name.
#pragma once

#include <optional>
#include <string>

#include "base/code_pages.h"

// The name as a JSON string literal with its quotes. Bytes 0x80 to 0xFF
// become \u0080 to \u00FF (the byte's value, not a decoded character), so a
// reader gets the original bytes back by taking each code point as a byte.
std::string JsonString(const std::string &bytes);

// The decoded name as a JSON string literal with its quotes, in ASCII:
// characters beyond ASCII and control characters as \uHHHH (upper-case
// hex), the quote and backslash escaped, \b \f \n \r \t; a byte that
// does not convert as U+FFFD, so that only the exact bytes (HexOfBytes)
// tell such names apart. Decoded as file names are (CharactersOfCodePage
// of roundtrip/text/file_names.h): without a code page every byte beyond
// ASCII is one that does not convert.
std::string DecodedJsonString(const std::optional<CodePage> &page, const std::string &bytes);

// The name as a JSON string literal with its quotes, in UTF-8: the quote and
// the backslash escaped, \b \f \n \r \t, other control characters
// (U+0000-U+001F, U+007F-U+009F) and unpaired surrogates as \uHHHH
// (upper-case hex), everything else as its UTF-8.
std::string WideJsonString(const std::u16string &name);
