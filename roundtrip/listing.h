// An archive's entries as the module lists them to a host, for the front
// ends that show a listing without loading the module (the page): the name
// the module composes from the stored one, its position and its two sizes;
// and the JSON form of a listing that every front end prints alike.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/entry_name.h"
#include "base/code_pages.h"
#include "roundtrip/stored_entries.h"

// The lead bytes of a code page, as the module's name rules take them from
// a system whose ANSI code page it is.
LeadBytes LeadBytesOf(CodePage page);

struct ListedEntry {
    // The stored name's file name, an image's extension made ".BMP", cut to
    // the host's record: the bytes a host receives, without the NUL.
    std::string name;
    uint32_t position = 0;
    uint32_t storedSize = 0;
    uint32_t deliveredSize = 0;  // the BMP file's size for an image
};

// The entry as the module lists it on a system of that code page.
ListedEntry ListEntry(const TreeEntry &entry, CodePage page);

// The name decoded as file names are (CharactersOfCodePage of
// roundtrip/text/file_names.h; without a code page every byte beyond ASCII
// is one that does not convert), for a table: a backslash as \\, escaped
// characters (IsEscapedCharacter: control characters, those that reorder a
// line) and every byte that does not convert as \xHH of their bytes, every
// other character as it is: in UTF-8, or with inCodePage in the code page's
// own bytes (the name's bytes), for a system that prints in it.
std::string ListedAnsiName(const std::optional<CodePage> &page, const std::string &bytes, bool inCodePage);

// The folders of a stored name, for a listing that shows them as a tree:
// what lies before the file name the module takes from it (past a drive),
// split at '/' and '\' where the module splits it (never at the second
// byte of a character), each part as ListedAnsiName shows it in UTF-8;
// empty parts dropped.
std::vector<std::string> ListedFolders(CodePage page, const std::string &storedName);

// An entry the module converts on the way out, as a host tells it from the
// listing alone: its name ends in .BMP (any case) and its two sizes differ.
template <typename Name>
bool ListedAsBitmap(const Name &name, uint32_t storedSize, uint32_t deliveredSize)
{
    if (name.size() < 4 || storedSize == deliveredSize)
        return false;
    static const char kExtension[] = ".BMP";
    for (size_t i = 0; i < 4; ++i) {
        const uint32_t c = static_cast<uint32_t>(name[name.size() - 4 + i]) & (sizeof(name[0]) == 1 ? 0xFF : 0xFFFF);
        const uint32_t upper = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        if (upper != static_cast<uint32_t>(kExtension[i]))
            return false;
    }
    return true;
}

// ---- the listing as JSON -------------------------------------------------------
// {"archive": PATH, "entries": [{NAME FIELDS, "position": P, "stored": S,
// "size": D, "bitmap": B}, ...]}, one entry a line, as `zelpine-host list
// --json` prints it.

// The name fields of an ANSI name: "name" decoded in the code page
// (DecodedJsonString), "nameHex" its exact bytes.
std::string AnsiNameJsonFields(const std::optional<CodePage> &page, const std::string &name);

// The document's start; archiveJson is the archive's path as a JSON string.
std::string ListingJsonHead(const std::string &archiveJson);
// One entry's line, after count entries before it.
void AppendListingJsonEntry(size_t before, const std::string &nameFields, uint32_t position, uint32_t storedSize,
                            uint32_t deliveredSize, bool bitmap, std::string *out);
std::string ListingJsonTail(size_t count);

// The whole listing of an archive read through the library, as the host
// prints it for the module on a system of that code page.
std::string ListingJson(const std::string &archiveJson, const StoredEntries &stored, CodePage page);
// The same handed to take a piece of about pieceSize bytes at a time, for
// a front end that need not hold it all at once.
void WriteListingJson(const std::string &archiveJson, const StoredEntries &stored, CodePage page, size_t pieceSize,
                      const std::function<void(const std::string &)> &take);
