/*
 * Makes single file names safe and then unique. UTF-16 names and ANSI bytes are both reduced to
 * one list of characters that marks undecoded bytes, so SafeFileName applies the same rules to
 * either. Uniqueness is a separate, later step with its own memory of one folder, compared by
 * folded spelling. It has to see the safe name, since different names can become equal on the way:
 * "a?" and "a*" both give "a_".
 */
#include "roundtrip/text/file_names.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"
#include "roundtrip/text/hex.h"
#include "roundtrip/text/utf_strings.h"

namespace {

#include "roundtrip/text/upcase_table.inc"

constexpr size_t kLongestSafeNameBytes = 200;  // of UTF-8

bool IsReservedCharacter(uint8_t byte)
{
    // '%' is not listed because SafeFileName escapes it before it asks here.
    return byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", byte) != nullptr;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// stem: what comes before the first dot, upper-cased. Spaces after a device
// name still name the device: Wine 8.0 opened "NUL .txt" and "PRN .x" as
// devices.
bool IsDeviceStem(std::string stem)
{
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$")
        return true;
    // Exactly one digit: "COM1" is a device, "COM" and "COM10" are not.
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
}

bool IsDeviceName(const std::u16string &name)
{
    std::string stem;
    // Only the text before the first dot counts, so "nul.tar.gz" is a device name too.
    for (size_t i = 0; i < name.size() && name[i] != u'.'; ++i) {
        const char16_t unit = name[i];
        if (unit < 0x80)
            stem += AsciiUpper(static_cast<char>(unit));
        // Windows's naming rules count COM and LPT with a superscript 1, 2
        // or 3 as devices too (Wine 8.0 makes plain files of them).
        else if (stem.size() == 3 && (unit == 0x00B9 || unit == 0x00B2 || unit == 0x00B3))
            stem += '1';
        else
            return false;
    }
    return IsDeviceStem(stem);
}

}  // namespace

bool IsEscapedCharacter(uint32_t character)
{
    return character < 0x20 || (character >= 0x7F && character <= 0x9F) || character == 0x061C ||
           character == 0x200E || character == 0x200F || (character >= 0x2028 && character <= 0x202E) ||
           (character >= 0x2066 && character <= 0x2069) || (character >= 0xD800 && character <= 0xDFFF);
}

char16_t UpcaseUnit(char16_t unit)
{
    const UpcaseRun *end = kUpcaseRuns + sizeof kUpcaseRuns / sizeof kUpcaseRuns[0];
    // Finds the first run that starts beyond unit, so the run before it is the only one that can
    // hold unit. This needs the table sorted by first, without overlaps.
    const UpcaseRun *after =
        std::upper_bound(kUpcaseRuns, end, unit, [](char16_t u, const UpcaseRun &run) { return u < run.first; });
    if (after == kUpcaseRuns)
        return unit;
    const UpcaseRun &run = after[-1];
    // A run may cover only every step-th unit: in one that starts at 0x0101 with step 2, 0x0103 is
    // mapped and 0x0102 stays.
    if (unit > run.last || (unit - run.first) % run.step != 0)
        return unit;
    return static_cast<char16_t>(unit + run.delta);
}

NameCharacters CharactersOfUtf16(const std::u16string &units)
{
    NameCharacters characters;
    for (size_t i = 0; i < units.size();)
        characters.push_back(NameCharacter{NextUtf16Character(units.data(), units.size(), &i), false});
    return characters;
}

NameCharacters CharactersOfCodePage(const std::optional<CodePage> &page, const std::string &bytes)
{
    NameCharacters characters;
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        if (byte < 0x80 || !page) {
            characters.push_back(NameCharacter{byte, byte >= 0x80});
            ++i;
            continue;
        }
        // A lead byte at the very end has no partner and is tried alone.
        const size_t length = IsLeadByte(*page, byte) && i + 1 < bytes.size() ? 2 : 1;
        const std::optional<std::u16string> units = ExactUtf16OfCodePage(*page, bytes.substr(i, length));
        if (units && units->size() == 1) {
            characters.push_back(NameCharacter{(*units)[0], false});
            i += length;
        } else {
            characters.push_back(NameCharacter{byte, true});
            // Moves on by one byte even when two were tried, so a '/' after a stray lead byte is
            // still seen as a separator.
            ++i;
        }
    }
    return characters;
}

std::optional<std::u16string> Utf16OfCharacters(const NameCharacters &name)
{
    std::u16string units;
    for (const NameCharacter &character : name) {
        if (character.undecoded)
            return std::nullopt;
        AppendUtf16(character.value, &units);
    }
    return units;
}

std::u16string SafeFileName(const NameCharacters &name, uint32_t position)
{
    // Also true for an empty name. It has to come before the rule for trailing dots, which would
    // turn ".." into "__".
    const bool onlyDotsAndSpaces = std::all_of(name.begin(), name.end(), [](const NameCharacter &c) {
        return !c.undecoded && (c.value == '.' || c.value == ' ');
    });
    if (onlyDotsAndSpaces) {
        return Utf16OfAscii("entry-" + std::to_string(position));
    }
    std::u16string safe;
    size_t bytes = 0;
    for (const NameCharacter &character : name) {
        const uint32_t value = character.value;
        std::u16string piece;
        size_t pieceBytes;
        if (character.undecoded || value == '%') {
            // An undecoded byte 0xE9 becomes "%E9", while a literal "%E9" becomes "%25E9", so the
            // two stay apart.
            piece = {u'%', char16_t(kUpperHexDigits[(value >> 4) & 0x0F]), char16_t(kUpperHexDigits[value & 0x0F])};
            pieceBytes = 3;
        } else if (IsEscapedCharacter(value) || (value < 0x80 && IsReservedCharacter(static_cast<uint8_t>(value)))) {
            piece = u"_", pieceBytes = 1;
        } else {
            AppendUtf16(value, &piece);
            pieceBytes = Utf8Length(value);
        }
        // Measured before appending, so an escape or a surrogate pair goes in whole or not at all.
        // The first piece that does not fit ends the name, even if a shorter one follows.
        if (bytes + pieceBytes > kLongestSafeNameBytes)
            break;
        safe += piece;
        bytes += pieceBytes;
    }
    // Runs after the cut, which can itself leave a dot or space at the end. "a. ." becomes "a___".
    for (size_t end = safe.size(); end-- > 0 && (safe[end] == u'.' || safe[end] == u' ');)
        safe[end] = u'_';
    // Checked on the finished spelling: "nul.txt" becomes "_nul.txt", but "NUL " is already "NUL_"
    // by now and needs no prefix.
    if (IsDeviceName(safe))
        safe.insert(0, u"_");
    return safe;
}

std::u16string FoldedName(std::u16string text)
{
    // One unit gives one unit, so positions in the folded name match those in the original; Take
    // cuts both at the same place.
    for (char16_t &unit : text)
        unit = UpcaseUnit(unit);
    return text;
}

bool UniqueFileNames::Reserve(const std::u16string &name) { return taken_.insert(FoldedName(name)).second; }

std::u16string UniqueFileNames::Take(const std::u16string &name)
{
    const std::u16string folded = FoldedName(name);
    if (taken_.insert(folded).second)
        return name;
    const size_t dot = name.rfind(u'.');
    // A leading dot belongs to the stem: a second "a.txt" becomes "a~2.txt", a second ".cfg"
    // becomes ".cfg~2".
    const size_t stemEnd = dot == std::u16string::npos || dot == 0 ? name.size() : dot;
    // Folding leaves '~' and digits alone, so a numbered name folds to the
    // folded stem, the number and the folded extension.
    const std::u16string foldedStem = folded.substr(0, stemEnd), foldedExtension = folded.substr(stemEnd);
    // Names that fold alike have their dots in the same places: one stem
    // and extension, one number to try next.
    unsigned &next = nextNumber_.try_emplace(folded, 2u).first->second;
    for (;; ++next) {
        const std::string digits = "~" + std::to_string(next);
        const std::u16string number(digits.begin(), digits.end());
        // The insertion both tests and claims the name. If an entry was itself called "a~2.txt",
        // the second "a.txt" moves on to "a~3.txt".
        if (taken_.insert(foldedStem + number + foldedExtension).second) {
            ++next;
            // The caller gets the original letter case; only the set holds the folded form.
            return name.substr(0, stemEnd) + number + name.substr(stemEnd);
        }
    }
}
