/*
 * Turns the stored names and sizes of an archive's entries into what a listing shows: escaped
 * text, folder parts or JSON. The lead byte table of the code page goes into every split of a
 * stored name, so that the second byte of a character is not taken for a separator. For JSON, each
 * entry is first composed by ListEntry, then appended as one line between a fixed head and tail,
 * and the text is handed on in pieces.
 */
#include "roundtrip/listing.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "archive/directory_entry.h"
#include "roundtrip/text/file_names.h"
#include "roundtrip/text/hex.h"
#include "roundtrip/text/json_strings.h"
#include "roundtrip/text/utf_strings.h"

LeadBytes LeadBytesOf(CodePage page)
{
    // Both tables are static because the returned LeadBytes holds only a pointer into them; they
    // are built once and outlive every caller.
    static const std::array<bool, 256> lead932 = [] {
        std::array<bool, 256> table{};
        for (int b = 0; b < 256; ++b)
            table[b] = IsCodePage932LeadByte(static_cast<uint8_t>(b));
        return table;
    }();
    static const std::array<bool, 256> none{};
    return page == CodePage::Japanese ? LeadBytes{lead932.data(), true} : LeadBytes{none.data(), false};
}

namespace {

// The bytes that spell a decoded character in the code page (one for
// ASCII): the name's own bytes, since it converted both ways.
std::string SpelledBytes(const std::optional<CodePage> &page, uint32_t character)
{
    if (character < 0x80 || !page)
        return std::string(1, static_cast<char>(character));
    // Two bytes are enough, as a character of these code pages takes one or two.
    uint8_t spelled[2];
    const size_t count = Utf16UnitToCodePage(*page, static_cast<char16_t>(character), spelled);
    return std::string(reinterpret_cast<const char *>(spelled), count);
}

}  // namespace

std::string ListedAnsiName(const std::optional<CodePage> &page, const std::string &bytes, bool inCodePage)
{
    // Printable ASCII but the backslash, each byte a character shown as it
    // is: the name itself, as the loop below would spell it.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }))
        return bytes;
    std::string out;
    for (const NameCharacter &character : CharactersOfCodePage(page, bytes)) {
        // This test comes first because the value is then a raw byte, not a character: 0xE9 passed
        // on to AppendUtf8 would show as a letter the name does not hold.
        if (character.undecoded) {
            out += "\\x" + UpperHexByte(static_cast<uint8_t>(character.value));
        } else if (character.value == '\\') {
            // Doubled, so that a name really containing \x41 reads differently from an escaped
            // byte.
            out += "\\\\";
        } else if (IsEscapedCharacter(character.value)) {
            // A character spelled with two bytes gives two \xHH groups, one for each byte.
            for (const char byte : SpelledBytes(page, character.value))
                out += "\\x" + UpperHexByte(static_cast<uint8_t>(byte));
        } else if (inCodePage) {
            out += SpelledBytes(page, character.value);
        } else {
            AppendUtf8(character.value, &out);
        }
    }
    return out;
}

std::vector<std::string> ListedFolders(CodePage page, const std::string &storedName)
{
    const LeadBytes lead = LeadBytesOf(page);
    const StoredNameParts parts = FindNameParts(storedName.c_str(), static_cast<uint32_t>(storedName.size()), lead);
    // The parts point into storedName's own buffer, so the difference is the index where the file
    // name starts.
    const auto end = static_cast<size_t>(parts.fileName - storedName.c_str());
    std::vector<std::string> folders;
    std::string part;
    const auto endPart = [&] {
        if (!part.empty())
            folders.push_back(ListedAnsiName(page, part, false));
        part.clear();
    };
    for (size_t at = storedName.size() >= 2 && storedName[1] == ':' ? 2 : 0; at < end; ++at) {
        const char byte = storedName[at];
        // A lead byte takes its successor along unseen. In code page 932 the bytes 83 5C are one
        // character, and 5C alone would split the folder at a backslash. A lead byte that ends the
        // name has no partner and is treated as a plain byte.
        if (lead.table[static_cast<uint8_t>(byte)] && at + 1 < storedName.size()) {
            part.append(storedName, at, 2);
            ++at;
        } else if (byte == '/' || byte == '\\') {
            endPart();
        } else {
            part += byte;
        }
    }
    endPart();
    return folders;
}

ListedEntry ListEntry(const TreeEntry &entry, CodePage page)
{
    const LeadBytes lead = LeadBytesOf(page);
    // This copy has to live as long as parts, which is found in its buffer.
    const std::string stored = entry.StoredName();
    char composed[kEntryNameCapacity];
    const StoredNameParts parts = FindNameParts(stored.c_str(), static_cast<uint32_t>(stored.size()), lead);
    const bool image = entry.kind == EntryKind::Image;
    const uint32_t length = ComposeName(parts, image, composed, sizeof composed, lead);
    ListedEntry listed;
    listed.name.assign(composed, length);
    listed.position = entry.position;
    listed.storedSize = entry.storedSize;
    listed.deliveredSize = image ? entry.bitmapSize : entry.storedSize;
    return listed;
}

std::string AnsiNameJsonFields(const std::optional<CodePage> &page, const std::string &name)
{
    return "\"name\": " + DecodedJsonString(page, name) + ", \"nameHex\": \"" + HexOfBytes(name) + "\"";
}

std::string ListingJsonHead(const std::string &archiveJson)
{
    return "{\n  \"archive\": " + archiveJson + ",\n  \"entries\": [";
}

void AppendListingJsonEntry(size_t before, const std::string &nameFields, uint32_t position, uint32_t storedSize,
                            uint32_t deliveredSize, bool bitmap, std::string *out)
{
    *out += std::string(before == 0 ? "\n" : ",\n") + "    {" + nameFields + ", \"position\": " +
            std::to_string(position) + ", \"stored\": " + std::to_string(storedSize) +
            ", \"size\": " + std::to_string(deliveredSize) + ", \"bitmap\": " + (bitmap ? "true" : "false") + "}";
}

// Without entries the bracket closes on the line that opened it, giving "entries": [].
std::string ListingJsonTail(size_t count) { return count == 0 ? "]\n}\n" : "\n  ]\n}\n"; }

void WriteListingJson(const std::string &archiveJson, const StoredEntries &stored, CodePage page, size_t pieceSize,
                      const std::function<void(const std::string &)> &take)
{
    std::string out = ListingJsonHead(archiveJson);
    for (size_t k = 0; k < stored.entries.size(); ++k) {
        const ListedEntry entry = ListEntry(stored.entries[k], page);
        AppendListingJsonEntry(k, AnsiNameJsonFields(page, entry.name), entry.position, entry.storedSize,
                               entry.deliveredSize, ListedAsBitmap(entry.name, entry.storedSize, entry.deliveredSize),
                               &out);
        // Checked after a whole entry, so a piece never ends inside a line and may exceed
        // pieceSize by part of an entry. The comma depends on k, not on the piece, so the joined
        // pieces read as one document.
        if (out.size() >= pieceSize) {
            take(out);
            out.clear();
        }
    }
    // The tail goes out even when nothing is pending, so take is called at least once.
    take(out + ListingJsonTail(stored.entries.size()));
}

std::string ListingJson(const std::string &archiveJson, const StoredEntries &stored, CodePage page)
{
    std::string whole;
    // With SIZE_MAX as the piece size the threshold is not reached, and the whole text arrives in
    // one call.
    WriteListingJson(archiveJson, stored, page, SIZE_MAX, [&whole](const std::string &piece) { whole += piece; });
    return whole;
}
