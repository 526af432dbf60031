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
#include "roundtrip/pictures/image_entry.h"
#include "roundtrip/stored_entry.h"
#include "roundtrip/text/entry_paths.h"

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

// The file system's path of a mapped path inside folder: UTF-8 names on
// Linux, UTF-16 on Windows. (UTF-8 of a mapped path for a manifest or a
// message: Utf8FromUtf16 of roundtrip/text/utf_strings.h.)
std::filesystem::path PathInFolder(const std::filesystem::path &folder, const std::u16string &mappedPath);
