// One archive the page opened: its listing, its entries' bytes and
// pictures, its unpack, and the edit sessions over its unpacked folder.
// Every call answers; none throws to the page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <emscripten/val.h>

#include "base/code_pages.h"
#include "roundtrip/pictures/indexed_picture.h"
#include "roundtrip/stored_entries.h"
#include "web/module/archive_folder.h"
#include "web/module/page_folders.h"

class WebArchive {
public:
    // {ok, message}: source as the contract has it; options {codePage: 932 |
    // 1252, name}.
    emscripten::val Open(emscripten::val source, emscripten::val options);
    // Open in steps, for a source that is best read ahead (the page's worker
    // fetches its File's bytes asynchronously): the directory, then each
    // run of entries' kinds, told in directory order up to the last. The
    // archive is open once the last is told; a step that fails leaves none.
    // KindsPlan: {end, start, stop}, the entries [first, end) whose kinds
    // one step tells and the bytes [start, stop) it reads (within mostBytes
    // of them, but for an image's head further in or a first entry's own);
    // each {ok, message} as Open.
    emscripten::val OpenDirectory(emscripten::val source, emscripten::val options);
    emscripten::val KindsPlan(uint32_t first, double mostBytes) const;
    emscripten::val TellKinds(uint32_t first, uint32_t end);

    uint32_t Count() const { return static_cast<uint32_t>(stored_.entries.size()); }
    emscripten::val ListingJson() const;
    emscripten::val Entries(uint32_t first, uint32_t count);
    // The same entries as columns, for one cheap transfer to the page, with
    // the folders of their stored names in place of the paths unpack gives
    // them (which take a decode of every picture): {first, names,
    // nameLengths, folders, folderLengths, folderOf, sizes, storedSizes,
    // offsets, kinds}; names one string cut by nameLengths, folders the
    // distinct folders among these entries (each part followed by '\n') cut
    // by folderLengths (both in UTF-16 units), folderOf each entry's index in
    // them; kinds 0 data, 1 picture, 2 text.
    emscripten::val EntryColumns(uint32_t first, uint32_t count);
    // The file unpack writes for the entry (pictures as PNG), UTF-8; "" for
    // no such entry. The first call makes every entry's.
    std::string EntryPath(uint32_t index);
    emscripten::val EntryBytes(uint32_t index) const;
    emscripten::val StoredBytes(uint32_t index) const;
    emscripten::val Picture(uint32_t index, uint32_t maxSide) const;
    std::string Sha256(uint32_t index) const;
    emscripten::val Unpack(emscripten::val options, emscripten::val sink);

    const StoredEntries &Stored() const { return stored_; }
    CodePage Page() const { return page_; }
    const std::string &Name() const { return name_; }

private:
    // The paths unpack gives the entries with pictures as PNG, made once;
    // with pictures as BMP, made when asked for.
    void MakePaths();
    std::vector<std::string> BmpPaths() const;
    bool PictureDecodes(const TreeEntry &entry, IndexedPicture *picture, std::string *reason) const;
    emscripten::val UnpackSelected(const std::vector<uint32_t> &selected, bool bmp, emscripten::val sink);

    StoredEntries stored_;
    CodePage page_ = CodePage::Japanese;
    std::string name_;
    std::vector<uint32_t> delivering_;  // the first entry at each entry's position: what GetFile delivers for it
    std::vector<std::string> pngPaths_;  // UTF-8
    std::vector<bool> decodes_;         // image entries unpack writes as pictures
};

// The unpacked folder of an archive (web/module/archive_folder.h), which
// edits change and a rebuild packs again. The archive outlives it.
class EditSession {
public:
    // Unpacks the archive into the session's folder; options {bmp,
    // folderName}. {ok, status, messages}.
    emscripten::val Begin(const WebArchive &archive, emscripten::val options);
    emscripten::val Put(const std::string &path, emscripten::val bytes);
    emscripten::val Remove(const std::string &path);
    emscripten::val Rename(const std::string &from, const std::string &to);
    // {ok, status, messages, report, bytes}; options {dryRun}.
    emscripten::val Rebuild(emscripten::val options, emscripten::val sink);
    // The folder's files' paths, sorted.
    emscripten::val Files() const;

private:
    std::unique_ptr<ArchiveFolder> folder_;
    std::string archiveName_;
};
