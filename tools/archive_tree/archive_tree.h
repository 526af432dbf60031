// An archive taken apart as its directory stores it, for the tools that
// unpack and mount archives: every stored entry with its raw name field,
// its kind as the module decides it, its stored bytes, an image entry's
// picture, and a safe relative path for each entry in the file system.
//
// The archive is opened once (OpenArchiveTree) and read through archive/
// and image/, by the same walk, entry reader and sniff the module uses, so
// the tools accept exactly the archives the module accepts and see the same
// entries as images. Reading stored bytes is safe from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/code_pages.h"
#include "tools/pictures/indexed_picture.h"
#include "tools/text/file_names.h"

enum class EntryKind : uint8_t {
    Plain,  // delivered by the module as stored
    Image,  // an IPF picture, delivered by the module as a BMP file
};

struct TreeEntry {
    uint32_t position;    // data offset: where the stored bytes begin
    uint32_t storedSize;  // data size
    // The whole name field, the NUL and any bytes behind it included; the
    // stored name is its first nameLength bytes.
    std::string nameField;
    uint32_t nameLength;
    EntryKind kind;
    // Whether every stored byte lies inside the file; an entry that does
    // not cannot be read (the module cannot deliver it either).
    bool inFile;

    std::string StoredName() const { return nameField.substr(0, nameLength); }
};

// The archive file, open for the whole run. Move-only; closes itself.
class ArchiveTree {
public:
    ArchiveTree();
    ~ArchiveTree();
    ArchiveTree(ArchiveTree &&) noexcept;
    ArchiveTree &operator=(ArchiveTree &&) noexcept;

    uint64_t fileSize = 0;
    uint32_t directoryEnd = 0;  // 4 + the directory's length: where the data area begins
    std::vector<TreeEntry> entries;  // in directory order

    // Reads size bytes of the file at offset into out. False when the file
    // does not hold them all or a read fails.
    bool ReadBytes(uint64_t offset, uint32_t size, uint8_t *out) const;

private:
    friend bool OpenArchiveTree(const std::filesystem::path &, ArchiveTree *, std::string *);
    struct File;
    std::unique_ptr<File> file_;
};

// Opens the archive and reads its directory. False with a message when the
// file cannot be opened or read, or the module would not accept it as an
// archive of this kind (the message then says why, as the module decides).
bool OpenArchiveTree(const std::filesystem::path &path, ArchiveTree *tree, std::string *error);

// The entry's stored bytes. False when they do not lie in the file or
// cannot be read.
bool ReadStoredBytes(const ArchiveTree &tree, const TreeEntry &entry, std::vector<uint8_t> *bytes);

// The picture of an image entry's stored bytes, as the module would deliver
// it: the pixels it decodes and the 256-entry palette of its BMP (entries
// without a colour, 0-15 and 240-255 among them, black). False with the
// reason when the module would refuse to deliver it; maxPixels bounds the
// picture this process is willing to hold.
bool DecodeImageEntry(const std::vector<uint8_t> &stored, IndexedPicture *picture, std::string *reason,
                      uint64_t maxPixels = kDefaultMaxPixels);

// ---- names ---------------------------------------------------------------------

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

// The file system's path of a mapped path inside folder: UTF-8 names on
// Linux, UTF-16 on Windows. (UTF-8 of a mapped path for a manifest or a
// message: Utf8FromUtf16 of tools/text/utf_strings.h.)
std::filesystem::path PathInFolder(const std::filesystem::path &folder, const std::u16string &mappedPath);
