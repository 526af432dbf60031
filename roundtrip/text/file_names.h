// File names made from entry names, safe on Linux and on Windows alike and
// the same on every system: the host's extraction, the unpack and the mount
// name their files by these rules. An entry name is taken as characters (a
// wide name's, or an ANSI name's decoded in its code page); what a file
// name cannot hold is replaced, and names Windows would take for one are
// told apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/code_pages.h"

// The characters that neither a file name nor the host's table shows as
// they are: control characters (U+0000-U+001F, U+007F-U+009F), the
// characters that reorder or break a line when shown (U+061C, U+200E,
// U+200F, U+2028-U+202E, U+2066-U+2069), and unpaired surrogates (passed as
// their unit).
bool IsEscapedCharacter(uint32_t character);

// The unit upper-cased by its simple mapping (roundtrip/text/upcase_table.inc):
// names with the same units upper-cased are one name to Windows.
char16_t UpcaseUnit(char16_t unit);
// The name with every unit upper-cased by UpcaseUnit: one spelling for the
// names Windows takes for one file.
std::u16string FoldedName(std::u16string text);

// One character of an entry name as the naming rules see it: a character
// (an unpaired surrogate stands for itself), or a byte of an ANSI name that
// its code page does not convert.
struct NameCharacter {
    uint32_t value = 0;
    bool undecoded = false;
};
using NameCharacters = std::vector<NameCharacter>;

// The characters of a wide name.
NameCharacters CharactersOfUtf16(const std::u16string &units);

// The characters of an ANSI name in its code page: each character that
// converts to UTF-16 and back to the same bytes (base/code_pages.h, as
// Windows converts), every other byte undecoded; a broken two-byte
// character leaves its first byte undecoded and goes on after it. Without a
// code page every byte beyond ASCII is undecoded.
NameCharacters CharactersOfCodePage(const std::optional<CodePage> &page, const std::string &bytes);

// The name's UTF-16, or nullopt when a byte of it is undecoded.
std::optional<std::u16string> Utf16OfCharacters(const NameCharacters &name);

// A file name that is safe on Linux and on Windows alike, for the entry at
// position. The rule:
//   - escaped characters (IsEscapedCharacter: control characters, those
//     that reorder or break a line, unpaired surrogates) and
//     / \ : * ? " < > | become '_';
//   - '%' becomes %25 and an undecoded byte %HH (upper-case hex); every
//     other character stays as it is;
//   - dots and spaces at the end become '_' (Windows would drop them);
//   - a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
//     CONOUT$, in any letter case, alone or with spaces after it, with or
//     without an extension, and COM or LPT followed by a superscript 1, 2
//     or 3, which Windows counts as a digit there) gets a leading '_';
//   - the result is cut to 200 bytes of UTF-8, never inside a character or
//     a %HH;
//   - a name of nothing but dots and spaces, the empty one included,
//     becomes "entry-<number>", the number in decimal: the caller's own
//     for the entry (unpack gives its index in the directory, the host
//     and the mount its data offset, as each has always named it).
// Only ASCII is added, so a name from CharactersOfCodePage can always be
// spelled in its code page again.
std::u16string SafeFileName(const NameCharacters &name, uint32_t number);

// The names taken in one folder, compared with every unit upper-cased
// (UpcaseUnit, as Windows compares file names). Take makes a name unique
// by putting ~2, ~3, ... before its extension: the lowest number whose name
// is free. Each name costs constant time on average however many share its
// stem: the number to try next is remembered per stem and extension, and
// names only ever become taken, so every number below it stays taken.
class UniqueFileNames {
public:
    // Takes name itself, as a reserved or an existing name; false when it
    // was taken already.
    bool Reserve(const std::u16string &name);

    // The unique form of name, recorded as taken.
    std::u16string Take(const std::u16string &name);

private:
    std::unordered_set<std::u16string> taken_;                   // folded
    std::unordered_map<std::u16string, unsigned> nextNumber_;  // by the folded name
};

// The unique form of name among taken (UniqueFileNames::Take).
inline std::u16string TakeUniqueFileName(const std::u16string &name, UniqueFileNames *taken)
{
    return taken->Take(name);
}
