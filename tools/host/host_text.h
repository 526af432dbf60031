// The host's rules for turning entry names into text and into file names.
// Entry names are bytes in the ANSI code page of the system the plug-in runs
// on; none of these rules decodes them, so both builds of the host give the
// same output for the same archive.
#pragma once

#include <cstdint>
#include <set>
#include <string>

// The name as a JSON string literal with its quotes. Bytes 0x80 to 0xFF
// become \u0080 to \u00FF (the byte's value, not a decoded character), so a
// reader gets the original bytes back by taking each code point as a byte.
std::string JsonString(const std::string &bytes);

// The name for a terminal or a table: printable ASCII as it is, a backslash
// as \\, every other byte as \xHH.
std::string PrintableName(const std::string &bytes);

// A file name that is safe on Linux and on Windows alike, for the entry at
// position. The rule:
//   - control bytes (0x00-0x1F, 0x7F) and / \ : * ? " < > | become '_';
//   - '%' and bytes 0x80-0xFF become %HH (upper-case hex);
//   - dots and spaces at the end become '_' (Windows would drop them);
//   - a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
//     CONOUT$, in any letter case, alone or with spaces after it, with or
//     without an extension) gets a leading '_';
//   - the result is cut to 200 bytes, never inside a %HH;
//   - a name of nothing but dots and spaces, the empty one included,
//     becomes "entry-<position>" (position in decimal).
std::string SafeFileName(const std::string &entryName, uint32_t position);

// Makes name unique among taken, compared without regard to ASCII letter
// case (as Windows compares file names), by putting ~2, ~3, ... before the
// extension; records and returns the result.
std::string TakeUniqueName(const std::string &name, std::set<std::string> *taken);

// "SPI_UNKNOWN_FORMAT (2): not an archive of this kind", and the like.
std::string DescribeResult(int32_t code);
