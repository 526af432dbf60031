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
#include "roundtrip/listing.h"  // ListedAnsiName
#include "roundtrip/text/json_strings.h"  // the listing's names in JSON

// The name for a terminal or a table: printable ASCII as it is, a backslash
// as \\, every other byte as \xHH.
std::string PrintableName(const std::string &bytes);

// ---- names decoded in their code page (the listing) --------------------------
// An ANSI name is decoded as file names are (CharactersOfCodePage of
// roundtrip/text/file_names.h): without a code page every byte beyond ASCII is
// one that does not convert.

// The name for the table: ListedAnsiName of roundtrip/listing.h.

// "SPI_UNKNOWN_FORMAT (2): not an archive of this kind", and the like.
std::string DescribeResult(int32_t code);

// ---- the wide form: names in UTF-16 ------------------------------------------

// The name for a terminal or a table, in UTF-8: a backslash as \\, every
// escaped character (IsEscapedCharacter of roundtrip/text/file_names.h) as
// \uHHHH, everything else as its UTF-8.
std::string PrintableWideName(const std::u16string &name);
