// What a mount shows of an archive, read once when it is mounted: the files
// with their places in the tree, and what each one holds.
#pragma once

#include <string>
#include <vector>

#include "base/code_pages.h"
#include "tools/mount/held_archive.h"
#include "tools/mount/mount_files.h"
#include "tools/mount/mount_tree.h"

struct ArchiveView {
    std::vector<PlacedFile> files;
    std::vector<MountContent> contents;
    std::string labels;  // the pool of the contents' labels
    std::vector<std::string> notes;  // what was left out or renamed, and why
};

// Why an archive cannot be mounted.
struct ViewFailure {
    bool notAnArchive;  // false: it could not be read
    std::string reason;
};

// The archive's own tree, as zelpine-pack unpack writes it: every entry
// whose bytes lie in the file, under the same safe path (folders from the
// stored name, names converted from the code page, collisions, device
// names and the like renamed the same way), plain entries and pictures that
// do not decode or have more than maxPixels pixels as their stored bytes,
// the others as 8-bit indexed PNG files, or with bitmaps as the BMP files
// the plug-in delivers (named .bmp). Whether a picture decodes decides its
// name, so every picture is checked here (CheckPicture, on several
// threads), and made only when its file is first asked for.
bool ReadTreeView(const HeldArchive &archive, CodePage page, bool bitmaps, uint64_t maxPixels, ArchiveView *view,
                  ViewFailure *failure);

// The PNG file zelpine-pack unpack writes for an image entry's stored bytes.
bool MakeUnpackPng(const std::vector<uint8_t> &stored, std::vector<uint8_t> *png);

// What a viewer sees through the plug-in's exports: every entry it lists,
// in one folder, under the name it lists (its base name, ".BMP" for a
// picture) converted from the code page and made a safe file name as
// zelpine-host --wide extract makes it, holding what GetFile delivers. An
// entry GetFile cannot deliver (its bytes lying beyond the file, the first
// entry at its position empty, its picture not decoding) is left out with a
// note; a picture of more than maxPixels pixels shows its stored bytes
// under its stored name.
bool ReadFlatView(const HeldArchive &archive, CodePage page, uint64_t maxPixels, ArchiveView *view,
                  ViewFailure *failure);
