// Unpack: every stored entry into a folder under its stored name with its
// folders, pictures as PNG (or BMP), with the manifest and the kept bytes
// that let repack rebuild the archive exactly; written through the folder
// interface.
#pragma once

#include <cstdint>
#include <string>

#include "base/code_pages.h"
#include "roundtrip/folder_access.h"
#include "roundtrip/pictures/indexed_picture.h"
#include "roundtrip/stored_entries.h"

struct UnpackOptions {
    CodePage codePage = CodePage::Japanese;
    bool bmp = false;    // pictures as 8-bit BMP instead of PNG
    bool force = false;  // write into a folder that is not empty (the front end's to check)
    unsigned jobs = 0;   // threads; 0: as many as suit the machine
    uint64_t maxPixels = kDefaultMaxPixels;  // larger pictures are kept as stored, with the reason
    // Everything on the calling thread: a folder held in memory, written
    // fast, gains less from threads than starting them costs.
    bool oneThread = false;
};

// The exit status (roundtrip/exit_statuses.h), having said what went wrong.
// The folder, ready and empty (or --force), holds an unfinished manifest
// until every entry is written; when some could not be (a full disk), the
// whole manifest says it is unfinished, and the status is 4. archiveName
// goes into the manifest.
int UnpackArchive(const StoredEntries &tree, FolderAccess *folder, const std::string &archiveName,
                  const UnpackOptions &options);
