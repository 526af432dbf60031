// How the host shows entry names and results as text. In the ANSI form entry
// names are bytes in the ANSI code page of the system the plug-in runs on:
// messages show the bytes without decoding them (PrintableName); the
// listing decodes them in the names' code page, as file names are decoded,
// and its JSON adds the exact bytes. In the wide form they are UTF-16,
// shown as characters. (File names follow roundtrip/text/file_names.h.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/code_pages.h"
#include "roundtrip/text/hex.h"  // HexOfBytes, which the JSON listing uses

// The name as a JSON string literal with its quotes. Bytes 0x80 to 0xFF
// become \u0080 to \u00FF (the byte's value, not a decoded character), so a
// reader gets the original bytes back by taking each code point as a byte.
std::string JsonString(const std::string &bytes);

// The name for a terminal or a table: printable ASCII as it is, a backslash
// as \\, every other byte as \xHH.
std::string PrintableName(const std::string &bytes);

// ---- names decoded in their code page (the listing) --------------------------
// An ANSI name is decoded as file names are (CharactersOfCodePage of
// roundtrip/text/file_names.h): without a code page every byte beyond ASCII is
// one that does not convert.

// The name for the table: a backslash as \\, escaped characters
// (IsEscapedCharacter: control characters, those that reorder a line) and
// every byte that does not convert as \xHH of their bytes, every other
// character as it is: in UTF-8, or with inCodePage in the code page's own
// bytes (the name's bytes), for a system that prints in it.
std::string ListedAnsiName(const std::optional<CodePage> &page, const std::string &bytes, bool inCodePage);

// The decoded name as a JSON string literal with its quotes, in ASCII:
// characters beyond ASCII and control characters as \uHHHH (upper-case
// hex), the quote and backslash escaped, \b \f \n \r \t; a byte that
// does not convert as U+FFFD, so that only the exact bytes (HexOfBytes)
// tell such names apart.
std::string DecodedJsonString(const std::optional<CodePage> &page, const std::string &bytes);

// "SPI_UNKNOWN_FORMAT (2): not an archive of this kind", and the like.
std::string DescribeResult(int32_t code);

// ---- the wide form: names in UTF-16 ------------------------------------------

// The name as a JSON string literal with its quotes, in UTF-8: the quote and
// the backslash escaped, \b \f \n \r \t, other control characters
// (U+0000-U+001F, U+007F-U+009F) and unpaired surrogates as \uHHHH
// (upper-case hex), everything else as its UTF-8.
std::string WideJsonString(const std::u16string &name);

// The name for a terminal or a table, in UTF-8: a backslash as \\, every
// escaped character (IsEscapedCharacter of roundtrip/text/file_names.h) as
// \uHHHH, everything else as its UTF-8.
std::string PrintableWideName(const std::u16string &name);
