// How the host shows entry names and results as text. In the ANSI form entry
// names are bytes in the ANSI code page of the system the plug-in runs on:
// the table and JSON show the bytes without decoding them, so both builds of
// the host print the same for the same archive. In the wide form they are
// UTF-16, shown as characters. (File names follow tools/text/file_names.h.)
#pragma once

#include <cstdint>
#include <string>

// The name as a JSON string literal with its quotes. Bytes 0x80 to 0xFF
// become \u0080 to \u00FF (the byte's value, not a decoded character), so a
// reader gets the original bytes back by taking each code point as a byte.
std::string JsonString(const std::string &bytes);

// The name for a terminal or a table: printable ASCII as it is, a backslash
// as \\, every other byte as \xHH.
std::string PrintableName(const std::string &bytes);

// "SPI_UNKNOWN_FORMAT (2): not an archive of this kind", and the like.
std::string DescribeResult(int32_t code);

// ---- the wide form: names in UTF-16 ------------------------------------------

// The name as a JSON string literal with its quotes, in UTF-8: the quote and
// the backslash escaped, \b \f \n \r \t, other control characters
// (U+0000-U+001F, U+007F-U+009F) and unpaired surrogates as \uHHHH
// (upper-case hex), everything else as its UTF-8.
std::string WideJsonString(const std::u16string &name);

// The name for a terminal or a table, in UTF-8: a backslash as \\, every
// escaped character (IsEscapedCharacter of tools/text/file_names.h) as
// \uHHHH, everything else as its UTF-8.
std::string PrintableWideName(const std::u16string &name);
