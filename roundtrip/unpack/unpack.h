// Unpack: every stored entry into a folder under its stored name with its
// folders, pictures as PNG (or BMP), with the manifest and the kept bytes
// that let repack rebuild the archive exactly; written through the folder
// interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/code_pages.h"
#include "roundtrip/folder_access.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/pictures/indexed_picture.h"
#include "roundtrip/sha256.h"
#include "roundtrip/stored_entries.h"

// The file an entry became, as the manifest lists it.
struct UnpackedEntry {
    std::string file;  // UTF-8, relative to the folder; "" when nothing was written
    Written written = Written::Missing;
    Sha256Digest fileSha{};  // of the bytes of its file (a plain entry's are its stored bytes)
};

struct UnpackOptions {
    CodePage codePage = CodePage::Japanese;
    bool bmp = false;    // pictures as 8-bit BMP instead of PNG
    bool force = false;  // write into a folder that is not empty (the front end's to check)
    unsigned jobs = 0;   // threads; 0: as many as suit the machine
    uint64_t maxPixels = kDefaultMaxPixels;  // larger pictures are kept as stored, with the reason
    // Everything on the calling thread: a folder held in memory, written
    // fast, gains less from threads than starting them costs.
    bool oneThread = false;
    // When set, each entry's file, in directory order, once the unpack has
    // written them: for a front end that keeps the folder's files by where
    // they came from instead of holding them.
    std::vector<UnpackedEntry> *unpacked = nullptr;
    // When set, the finished manifest comes back here and is not written
    // into the folder (the unfinished one written before the first file
    // stays there when the run does not finish): for a front end that holds
    // the folder itself and hands repack the manifest as it is.
    Manifest *manifest = nullptr;
    // With manifest set: nothing is hashed but the decoded pictures (their
    // pictureSha256), and the manifest's other digests are left empty (the
    // stored bytes', the picture files', the archive's and the kept file's;
    // fileSha in unpacked too). For a front end that makes the files again
    // from the archive and holds the kept file, so knows which of them
    // nobody changed, and hashes the others itself.
    bool digestsLeftOut = false;
    // With unpacked set and digestsLeftOut: the entries that are no image are
    // neither read nor written, and unpacked lists them (written Bytes) for
    // the front end to make their files itself from the archive.
    bool plainFilesLeftOut = false;
    // With unpacked set and digestsLeftOut: a picture is decoded, but its
    // file neither encoded nor written and its pictureSha256 left empty too;
    // unpacked lists it (written Picture) for the front end to encode it and
    // take its digest itself from the archive when they are wanted.
    bool pictureFilesLeftOut = false;
};

// Whether unpack with these options leaves the entry's file to the front end.
bool UnpackLeavesOut(const TreeEntry &entry, const UnpackOptions &options);

// Whether unpack with these options leaves the files of the pictures it
// decodes to the front end.
bool UnpackLeavesPicturesOut(const UnpackOptions &options);

// Whether unpack with these options takes the digests the manifest holds.
bool UnpackTakesDigests(const UnpackOptions &options);

// Whether unpack holds an entry's stored bytes whole (to decode an image
// entry, or to write a plain one at once) rather than copying them a piece
// at a time: an image entry held is written as its picture when it decodes,
// one not held is kept as stored.
bool UnpackHoldsWhole(const TreeEntry &entry, uint64_t maxPixels);

// The exit status (roundtrip/exit_statuses.h), having said what went wrong.
// The folder, ready and empty (or --force), holds an unfinished manifest
// until every entry is written; when some could not be (a full disk), the
// whole manifest says it is unfinished, and the status is 4. archiveName
// goes into the manifest.
int UnpackArchive(const StoredEntries &tree, FolderAccess *folder, const std::string &archiveName,
                  const UnpackOptions &options);
