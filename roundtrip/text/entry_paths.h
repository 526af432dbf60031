// The paths entries get in a folder, and stored names shown in messages:
// the stored name decoded in its code page (CharactersOfCodePage) and made
// safe by the rules of file_names.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/code_pages.h"
#include "roundtrip/stored_entry.h"
#include "roundtrip/text/file_names.h"

// The stored name as text, in UTF-8, decoded as file names are
// (CharactersOfCodePage): each character converted, control characters and
// those that reorder a line shown as the bytes that spell them, \xHH, and
// so is every byte that does not convert. For messages.
std::string StoredNameForMessages(CodePage page, const std::string &storedName);

struct MappedName {
    // The path relative to the folder, folders separated by '/', in UTF-16.
    std::u16string path;
    // Why the path is not the stored name as it is ("" when it is).
    std::string note;
};

// The path each entry gets in a folder, in directory order. The stored name
// in the code page, split at '/' and '\', each part made safe on Linux and
// Windows alike (the host's rules for a file name: no control or reserved
// characters, no trailing dots or spaces, no device names, at most 200 bytes
// of UTF-8, a byte that does not convert exactly %HH, '%' %25); empty
// parts, a drive and leading separators are dropped, a name with no file
// name gets "entry-INDEX". A path that an earlier entry's file or folder
// already has, with letter case ignored as Windows ignores it, or one of
// the reserved names at the top, gets ~2, ~3, ... before its extension; a
// folder is spelled as the first entry in it spelled it. The same archive
// gives the same paths on every system. When extensions is not empty, an
// entry whose extensions[k] is not empty has its file name's extension (or
// none) replaced by it, before collisions are resolved.
std::vector<MappedName> MapEntryNames(const std::vector<TreeEntry> &entries, CodePage page,
                                      const std::vector<std::u16string> &reservedTopNames,
                                      const std::vector<std::u16string> &extensions = {});

// Names entries one at a time, in directory order, exactly as MapEntryNames
// names them all at once: for a tool that names each entry as it reaches it.
class EntryNamer {
public:
    EntryNamer(CodePage page, const std::vector<std::u16string> &reservedTopNames);

    // The path of the next entry; extension as in MapEntryNames (empty:
    // keep the stored one).
    MappedName Next(const TreeEntry &entry, const std::u16string &extension = {});

private:
    // One folder of the mapped tree: the names taken in it (folded), and
    // the spelling each folder inside it was given.
    struct Folder {
        UniqueFileNames taken;
        std::map<std::u16string, std::u16string> folders;  // folded source spelling -> given spelling
    };

    std::u16string PlaceInTree(const std::vector<std::u16string> &parts, std::string *notes);

    CodePage page_;
    std::map<std::u16string, Folder> folders_;  // by given path, "" the top
    uint32_t index_ = 0;                       // of the next entry
};
