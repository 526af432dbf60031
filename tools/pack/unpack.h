// zelpine-pack unpack ARCHIVE DIR: every entry into DIR under its stored
// name with its folders, pictures as PNG (or BMP), with the manifest and
// the kept bytes that let repack rebuild the archive exactly.
#pragma once

#include <filesystem>

#include "base/code_pages.h"
#include "roundtrip/pictures/indexed_picture.h"

struct UnpackOptions {
    CodePage codePage = CodePage::Japanese;
    bool bmp = false;    // pictures as 8-bit BMP instead of PNG
    bool force = false;  // write into a folder that is not empty
    unsigned jobs = 0;   // threads; 0: as many as suit the machine
    uint64_t maxPixels = kDefaultMaxPixels;  // larger pictures are kept as stored, with the reason
};

// The exit status (pack_common.h), having said what went wrong. The
// folder holds an unfinished manifest until every entry is written; when
// some could not be (a full disk), the whole manifest says it is
// unfinished, and the status is 4. Interrupted (SIGINT, SIGTERM), the
// process ends by that signal, its temporary files removed.
int Unpack(const std::filesystem::path &archive, const std::filesystem::path &folder, const UnpackOptions &options);
