// An archive's stored entries, read as its directory stores them, for the
// unpack and the mount: every entry with its raw name field, its kind as the
// module decides it and whether its bytes lie in the file, and the source
// the stored bytes are read from.
//
// The directory is read through archive/ and image/, by the same walk, entry
// reader, entry bound and sniff the module uses, so the round trip accepts
// exactly the archives the module accepts and sees the same entries as
// images. Reading stored bytes is safe from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "roundtrip/byte_source.h"
#include "roundtrip/stored_entry.h"

// Move-only; owns its source.
struct StoredEntries {
    uint64_t fileSize = 0;
    uint32_t directoryEnd = 0;        // 4 + the directory's length: where the data area begins
    std::vector<TreeEntry> entries;  // in directory order
    std::unique_ptr<const ByteSource> source;

    // Reads size bytes of the file at offset into out. False when the file
    // does not hold them all or a read fails.
    bool ReadBytes(uint64_t offset, uint32_t size, uint8_t *out) const;
};

// Reads the directory of the archive in source. False with a message when it
// cannot be read, or the module would not accept it as an archive of this
// kind (the message then says why, as the module decides).
bool ReadStoredEntries(std::unique_ptr<const ByteSource> source, StoredEntries *stored, std::string *error);

// ReadStoredEntries in steps, for a front end that fetches the file's bytes
// before each step reads them (the page reads its file asynchronously, much
// faster than when asked for each read): the directory first, every entry
// plain until told; then the entries' kinds, a run of them at a time, in
// directory order. The steps together accept, refuse and say what
// ReadStoredEntries does; stored is the archive once the last entry is told.
bool ReadStoredDirectory(std::unique_ptr<const ByteSource> source, StoredEntries *stored, std::string *error);
// Tells entries [first, end) their kinds; false with the message with which
// ReadStoredEntries refuses the archive at the first of them it cannot tell.
bool TellEntryKinds(StoredEntries *stored, size_t first, size_t end, std::string *error);

// The bytes telling an entry's kind reads first: its start, as much as the
// module reads ahead to sniff it (size 0: none, it is too short to be an
// image). An image's test may read a little further in.
struct FileSpan {
    uint64_t offset = 0;
    uint32_t size = 0;
};
FileSpan KindSpan(const TreeEntry &entry);

// The entry's stored bytes. False when they do not lie in the file or
// cannot be read.
bool ReadStoredBytes(const StoredEntries &stored, const TreeEntry &entry, std::vector<uint8_t> *bytes);

// Reads the stored bytes of entries taken in directory order, by one
// thread: an entry's bytes and those of the small neighbours that follow it
// in the file, close behind one another, come in one read of at most
// kSpanSize, and the neighbours are then copied from it. Any other entry is
// read by itself. The same bytes as ReadStoredBytes, with far fewer reads
// for an archive of many small entries in file order.
class InOrderReader {
public:
    static constexpr uint32_t kSpanSize = 256 * 1024;

    explicit InOrderReader(const StoredEntries &stored) : stored_(stored) {}
    bool Read(const TreeEntry &entry, std::vector<uint8_t> *bytes);

private:
    bool FillFrom(size_t k);

    const StoredEntries &stored_;
    std::vector<uint8_t> span_;  // its room taken at the first span
    uint64_t start_ = 0;
    uint32_t filled_ = 0;
};
