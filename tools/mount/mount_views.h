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
    std::vector<std::string> notes;  // what was left out or renamed, and why
};

// Why an archive cannot be mounted.
struct ViewFailure {
    bool notAnArchive;  // false: it could not be read
    std::string reason;
};

// What a viewer sees through the plug-in's exports: every entry it lists,
// in one folder, under the name it lists (its base name, ".BMP" for a
// picture) converted from the code page and made a safe file name as
// zelpine-host --wide extract makes it, holding what GetFile delivers. An
// entry GetFile cannot deliver, its bytes lying beyond the file, is left out
// with a note.
bool ReadFlatView(const HeldArchive &archive, CodePage page, ArchiveView *view, ViewFailure *failure);
