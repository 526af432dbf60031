/*
 * Turns stored entry names into paths in two stages. The raw bytes are first decoded, split and
 * made safe part by part; the parts are then placed in a tree that remembers what earlier entries
 * took. Because of that memory the result depends on call order, so one namer has to see an
 * archive's entries in directory order. Both stages append their reasons to the same notes string.
 * Names for messages share the decoding but are neither split nor made unique.
 */
#include "roundtrip/text/entry_paths.h"

#include <algorithm>
#include <optional>

#include "base/unicode.h"
#include "roundtrip/text/hex.h"
#include "roundtrip/text/utf_strings.h"

namespace {

void AddNote(std::string *notes, const std::string &note)
{
    // A substring search over the joined notes, so a reason met in several parts, such as two ".."
    // parts, is given once.
    if (notes->find(note) != std::string::npos)
        return;
    if (!notes->empty())
        *notes += "; ";
    *notes += note;
}

}  // namespace

std::string StoredNameForMessages(CodePage page, const std::string &storedName)
{
    const auto escape = [](uint8_t value) { return "\\x" + UpperHexByte(value); };
    std::string text;
    for (const NameCharacter &character : CharactersOfCodePage(page, storedName)) {
        if (character.undecoded) {
            text += escape(static_cast<uint8_t>(character.value));
        } else if (IsEscapedCharacter(character.value)) {
            // Shown as the bytes that spell it, which convert back to it.
            uint8_t spelled[2];
            // The comma expression stores the byte and yields a count of 1, so a tab is shown as
            // \x09. The cast to one unit loses nothing, because CharactersOfCodePage yields values
            // of one UTF-16 unit.
            const size_t count = character.value < 0x80
                                     ? (spelled[0] = static_cast<uint8_t>(character.value), 1)
                                     : Utf16UnitToCodePage(page, static_cast<char16_t>(character.value), spelled);
            for (size_t i = 0; i < count; ++i)
                text += escape(spelled[i]);
        } else {
            AppendUtf8(character.value, &text);
        }
    }
    return text;
}

namespace {

// The stored name's parts between separators, each made safe, the last one
// the file name; why they differ from the stored name goes to notes.
std::vector<NameCharacters> PartsBetweenSeparators(const NameCharacters &characters)
{
    // One part more than there are separators: "a//b" gives "a", "" and "b". Splitting characters
    // rather than bytes matters because the second byte of a two-byte character can be 0x5C, as in
    // code page 932.
    std::vector<NameCharacters> parts(1);
    for (const NameCharacter &character : characters) {
        if (!character.undecoded && (character.value == '/' || character.value == '\\'))
            parts.emplace_back();
        else
            parts.back().push_back(character);
    }
    return parts;
}

bool IsDots(const NameCharacters &part, size_t count)
{
    return part.size() == count &&
           std::all_of(part.begin(), part.end(), [](const NameCharacter &c) { return !c.undecoded && c.value == '.'; });
}

std::vector<std::u16string> SafeParts(CodePage page, std::string name, uint32_t index, std::string *notes)
{
    // Done before splitting, so "C:\a.txt" goes on as "\a.txt" and "C:a.txt" as "a.txt"; later the
    // colon would only become '_'.
    if (name.size() >= 2 && name[1] == ':') {
        AddNote(notes, "its drive is dropped");
        name.erase(0, 2);
    }
    const NameCharacters characters = CharactersOfCodePage(page, name);
    if (!Utf16OfCharacters(characters))
        AddNote(notes, "bytes that code page " + std::to_string(static_cast<int>(page)) + " does not spell became %HH");
    const std::vector<NameCharacters> parts = PartsBetweenSeparators(characters);
    // An empty name also has an empty first part, but only one part, so it gets no note here.
    if (parts.size() > 1 && parts.front().empty())
        AddNote(notes, "it is made relative to the folder");
    // Decided before the loop drops empty and "." parts: otherwise "a/b/" would make a file of the
    // folder b. A last ".." does count as a file name and becomes "__".
    const bool hasFileName = !parts.back().empty() && !IsDots(parts.back(), 1);
    std::vector<std::u16string> safe;
    for (const NameCharacters &part : parts) {
        if (part.empty() || IsDots(part, 1))
            continue;
        if (IsDots(part, 2)) {
            AddNote(notes, "'..' would leave the folder and became __");
            safe.push_back(u"__");
            continue;
        }
        const std::u16string made = SafeFileName(part, index);
        // Without a value the part holds undecoded bytes, which the note on the code page already
        // covers.
        const std::optional<std::u16string> units = Utf16OfCharacters(part);
        if (units && made != *units)
            AddNote(notes, "characters a file name cannot hold on every system were replaced");
        safe.push_back(made);
    }
    if (!hasFileName) {
        AddNote(notes, "it has no file name");
        // Leaves safe with at least one part, which Next relies on when it takes safe.back().
        safe.push_back(Utf16OfAscii("entry-" + std::to_string(index)));
    }
    return safe;
}

void ReplaceExtension(std::u16string *fileName, const std::u16string &extension)
{
    // A dot at the very start does not begin an extension: with ".bmp", "pic.ipf" becomes
    // "pic.bmp" but ".cfg" becomes ".cfg.bmp".
    const size_t dot = fileName->rfind(u'.');
    if (dot != std::u16string::npos && dot != 0)
        fileName->erase(dot);
    *fileName += extension;
}

}  // namespace

EntryNamer::EntryNamer(CodePage page, const std::vector<std::u16string> &reservedTopNames) : page_(page)
{
    // Only the top folder, whose key is the empty path, gets these names; deeper folders may use
    // them freely.
    for (const std::u16string &name : reservedTopNames)
        folders_[u""].taken.Reserve(name);
}

MappedName EntryNamer::Next(const TreeEntry &entry, const std::u16string &extension)
{
    std::string notes;
    std::vector<std::u16string> safe = SafeParts(page_, entry.StoredName(), index_, &notes);
    // Advances for each entry, whether or not its name used the number, so "entry-INDEX" stays the
    // directory index.
    ++index_;
    if (!extension.empty())
        ReplaceExtension(&safe.back(), extension);
    std::u16string path = PlaceInTree(safe, &notes);
    return MappedName{std::move(path), std::move(notes)};
}

// The path of safe parts in the tree so far: each folder spelled as it was
// first given, each name unique in its folder.
std::u16string EntryNamer::PlaceInTree(const std::vector<std::u16string> &safe, std::string *notes)
{
    std::u16string path;
    for (size_t p = 0; p < safe.size(); ++p) {
        // Created on the first visit. The key is the path as given so far, so "Data/a" and
        // "data/b" share one record.
        Folder &folder = folders_[path];
        std::u16string given;
        if (p + 1 < safe.size()) {
            const std::u16string key = FoldedName(safe[p]);
            const auto known = folder.folders.find(key);
            if (known != folder.folders.end()) {
                given = known->second;
            } else {
                // Folders and files draw on the same taken names: after a file "x", the entry
                // "x/y" becomes "x~2/y". Storing the given spelling sends a later "x/z" to "x~2"
                // as well.
                given = TakeUniqueFileName(safe[p], &folder.taken);
                folder.folders.emplace(key, given);
            }
            // Folding keeps the length, so an equal length means that only the letter case
            // differs, while a number adds at least two units.
            if (given != safe[p])
                AddNote(notes, given.size() == safe[p].size() ? "its folder is spelled as an earlier entry's"
                                                              : "its folder's name was taken by a file");
        } else {
            given = TakeUniqueFileName(safe[p], &folder.taken);
            if (given != safe[p])
                AddNote(notes, "an earlier entry or a reserved name has this path (letter case ignored)");
        }
        path += (path.empty() ? u"" : u"/") + given;
    }
    return path;
}

std::vector<MappedName> MapEntryNames(const std::vector<TreeEntry> &entries, CodePage page,
                                      const std::vector<std::u16string> &reservedTopNames,
                                      const std::vector<std::u16string> &extensions)
{
    EntryNamer namer(page, reservedTopNames);
    std::vector<MappedName> mapped;
    mapped.reserve(entries.size());
    // Entries beyond the end of extensions keep their stored extension.
    for (size_t k = 0; k < entries.size(); ++k)
        mapped.push_back(namer.Next(entries[k], k < extensions.size() ? extensions[k] : std::u16string()));
    return mapped;
}
