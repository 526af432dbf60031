// Repack: the archive again from a folder that unpack made and its
// manifest, read through the folder interface. Untouched, it is the
// original byte for byte; edited, the edits go in and everything else
// stays as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "roundtrip/folder_access.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/pictures/indexed_picture.h"

struct RepackOptions {
    unsigned jobs = 0;  // threads; 0: as many as suit the machine
    uint64_t maxPixels = kDefaultMaxPixels;  // larger pictures are refused
    bool dryRun = false;                     // say what would change, write nothing
    bool oneThread = false;                  // everything on the calling thread, as UnpackOptions
    // The manifest the unpack that made the folder handed over
    // (UnpackOptions::manifest), taken instead of reading the folder's: only
    // from a front end that holds the folder and knows the manifest its own.
    const Manifest *manifest = nullptr;
};

// Makes the archive's file once there is one to write: null with the reason.
using OutputMaker = std::function<std::unique_ptr<FileWriter>(std::string *error)>;

// The exit status (roundtrip/exit_statuses.h), having said what it did or
// what went wrong; outputShown names the archive in messages.
int RepackFolder(const FolderAccess &folder, const OutputMaker &makeOutput, const std::string &outputShown,
                 const RepackOptions &options);
