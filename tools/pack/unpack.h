// zelpine-pack unpack ARCHIVE DIR: every entry into DIR under its stored
// name with its folders, pictures as PNG (or BMP), with the manifest and
// the kept bytes that let repack rebuild the archive exactly.
#pragma once

#include <filesystem>

#include "base/code_pages.h"

struct UnpackOptions {
    CodePage codePage = CodePage::Japanese;
    bool bmp = false;    // pictures as 8-bit BMP instead of PNG
    bool force = false;  // write into a folder that is not empty
    unsigned jobs = 0;   // threads; 0: as many as suit the machine
    uint64_t maxPixels = uint64_t{0xFFFF} * 0xFFFF;  // larger pictures are kept as stored
};

// The exit status (pack_common.h), having said what went wrong.
int Unpack(const std::filesystem::path &archive, const std::filesystem::path &folder, const UnpackOptions &options);
