// The entries of an unpack, streamed: a batch at a time (bounded in
// entries and in bytes held), the threads read, hash and decode the
// batch's entries while they write the files of the batch before, each as
// soon as it has its name, a picture's file encoded straight into it;
// meanwhile, in directory order, one thread gives each entry of that batch
// its name and another, right behind it, takes its bytes through the
// archive's digest and pictures' stored bytes to the kept file. So every
// picture is decoded once and its file never held whole; the archive is
// read once where its entries lie in file order, but for a decoded
// picture's stored bytes, let go of once decoded and read again (from the
// system's cache) to be kept. What is held at a time is two batches at
// most, the older let go of an entry at a time as its file is written, and
// of decoded pictures no more than a budget of about one of the largest
// for every job, whatever the archive's size.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "roundtrip/stored_entries.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/sha256.h"
#include "roundtrip/unpack/unpack.h"
#include "roundtrip/unpack/unpack_kept.h"

// What the manifest needs of an entry once its file is written.
struct EntryRecord {
    std::string file;  // UTF-8, relative to the folder
    std::string note;
    Sha256Digest storedSha{};
    struct Picture {
        std::string pictureSha;  // hex, PictureDigest
        Sha256Digest fileSha{};
        uint64_t keptOffset = 0;
    };
    std::unique_ptr<Picture> picture;  // written as a picture
    Written written = Written::Bytes;
    bool failed = false;  // its file could not be written (the reason was told)
};

struct UnpackTally {
    size_t pictures = 0;
    size_t asStored = 0;  // image entries kept as stored
    size_t missing = 0;   // entries whose bytes lie outside the file
    size_t failed = 0;    // entries whose file could not be written
    bool interrupted = false;
};

// Unpacks every entry of tree into folder, records[k] for each; kept and
// sweep take the kept bytes and the archive's digest. False when the run
// cannot go on (the reason told); entries that failed alone are counted.
bool UnpackEntries(const StoredEntries &tree, FolderAccess *folder, const UnpackOptions &options,
                   KeptFile *kept, ArchiveSweep *sweep, std::vector<EntryRecord> *records, UnpackTally *tally);
