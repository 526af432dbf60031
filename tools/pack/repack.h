// zelpine-pack repack DIR OUT.dat: the archive again from a folder that
// unpack made and its manifest. Untouched, it is the original byte for
// byte; edited, the edits go in and everything else stays as it was.
#pragma once

#include <cstdint>
#include <filesystem>

#include "roundtrip/pictures/indexed_picture.h"

struct RepackOptions {
    unsigned jobs = 0;  // threads; 0: as many as suit the machine
    uint64_t maxPixels = kDefaultMaxPixels;  // larger pictures are refused
    bool dryRun = false;                     // say what would change, write nothing
};

// The exit status (pack_common.h), having said what it did or what went wrong.
int Repack(const std::filesystem::path &folder, const std::filesystem::path &output, const RepackOptions &options);
