// zelpine-pack FOLDER OUT.dat: every regular file of the folder, recursively,
// into a new archive. 8-bit BMP files become IPF images (the plug-in hands
// them back as bitmaps named NAME.BMP); every other file is stored as it is.
// Names are the files' paths in the archive's code page, sorted, so the
// same folder always gives the same archive. Files are read and pictures
// encoded on several threads; the archive is written in order, through a
// temporary file, holding only a bounded window of entries in memory.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/code_pages.h"
#include "roundtrip/pictures/indexed_picture.h"

struct FolderPackOptions {
    CodePage codePage = CodePage::Japanese;
    unsigned jobs = 0;  // threads reading files; 0: DefaultJobs()
    uint64_t maxPixels = kDefaultMaxPixels;
    // Symbolic links are refused unless this is set; then a link to a file
    // is packed as that file, wherever it lies, and a link to a folder is
    // walked as that folder: the user vouches for the folder.
    bool followLinks = false;
};

// The exit status (pack_common.h), having said what went wrong.
int PackFolder(const std::filesystem::path &folder, const std::filesystem::path &output,
               const FolderPackOptions &options);
