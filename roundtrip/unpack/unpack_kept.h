// What an unpack keeps beside the files (zelpine-kept.bin), written as it
// is produced, and the one sequential pass over the archive that hashes
// it whole and finds the gaps' bytes on the way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "roundtrip/stored_entries.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/sha256.h"
#include "roundtrip/folder_access.h"

// The kept file: appended to, hashed as it grows, named when whole.
// Errors are whole messages ("cannot write PATH: REASON").
class KeptFile {
public:
    // hashing: whether its digest is taken (Commit gives "" when not).
    explicit KeptFile(bool hashing = true) : hashing_(hashing) {}
    bool Open(FolderAccess *folder, const std::u16string &relative, std::string *error);
    // Appends bytes.
    bool Append(const uint8_t *data, size_t size, std::string *error);
    // Appends size bytes of the archive at offset, a piece at a time.
    bool AppendFromArchive(const StoredEntries &tree, uint64_t offset, uint64_t size, std::string *error);
    uint64_t Size() const { return written_; }
    // The digest of everything appended, and the file under its name.
    bool Commit(std::string *sha256, std::string *error);

private:
    bool Failed(const std::string &reason, std::string *error) const;

    std::string shown_;
    std::unique_ptr<FileWriter> file_;
    uint64_t written_ = 0;
    bool hashing_ = true;
    Sha256 hash_;
    // AppendFromArchive's pieces, one room for every call: a fresh one each
    // time would cost the system's pages anew for every picture.
    std::vector<uint8_t> span_;
};

// The stored bytes of the pictures, each covered byte range once: image
// entries whose bytes overlap form a group, and a group's bytes go into
// the kept file once its decoded members are known. A group of entries
// that all share one range (the common case) is written from the bytes at
// hand as soon as one member decodes; any other group once every member is
// decided, from the archive: the union of its decoded members' ranges.
class KeptPictures {
public:
    KeptPictures(const std::vector<TreeEntry> &entries);

    // Entry k is decided: decoded (its bytes as stored are stored, for a
    // group written at once; null: read from the archive) or not. Each newly placed entry's keptOffset
    // is set through place(entry, keptOffset). False with a reason.
    template <typename Place>
    bool Decide(size_t k, bool decoded, const uint8_t *stored, const StoredEntries &tree, KeptFile *kept,
                Place place, std::string *error);

private:
    struct Group {
        uint64_t start = 0;
        uint64_t end = 0;
        uint32_t members = 0;
        uint32_t decided = 0;
        bool oneRange = true;  // every member has the range [start, end)
        bool written = false;
        uint64_t keptOffset = 0;
        std::vector<size_t> decoded;  // not oneRange: the members that decoded
    };
    static constexpr uint32_t kNoGroup = 0xFFFFFFFFu;

    const std::vector<TreeEntry> &entries_;
    std::vector<uint32_t> groupOf_;  // by entry; kNoGroup for entries that are no picture in the file
    std::vector<Group> groups_;
};

// One pass over the archive in file order, fed in directory order: the
// directory, then each entry's bytes as they come; bytes the entries skip
// are read here. Where the entries lie in file order (the usual layout)
// every byte is read once; out of order, the bytes ahead are read here and
// again for their entries. Gaps' bytes go to the kept file on the way.
// Errors are whole messages.
class ArchiveSweep {
public:
    // hashing: whether the archive's digest is taken (Finish gives "" when not).
    ArchiveSweep(const StoredEntries &tree, std::vector<ManifestGap> gaps, KeptFile *kept, bool hashing = true);

    // Hashes the directory.
    bool Start(std::string *directorySha256, std::string *error);
    // The bytes [offset, offset + size) of the archive, at hand.
    bool Cover(uint64_t offset, const uint8_t *bytes, uint64_t size, std::string *error);
    // Not hashing: the bytes [offset, offset + size) passed over unread, as
    // Cover would take them, so that the gaps are kept where they would be.
    bool Pass(uint64_t offset, uint64_t size, std::string *error);
    // Everything after the last entry, any gap not yet kept; the digest of the archive.
    bool Finish(std::string *archiveSha256, std::string *error);
    const std::vector<ManifestGap> &Gaps() const { return gaps_; }
    // Every byte of the archive before this has passed (Cover needs no more of them).
    uint64_t Reached() const { return hashed_; }

private:
    bool ReadUpTo(uint64_t end, std::string *error);
    // Where the next gap ReadUpTo(end) keeps begins (or goes on), from
    // hashed_ on; end when none.
    uint64_t NextGapKept(uint64_t from, uint64_t end) const;

    const StoredEntries &tree_;
    std::vector<ManifestGap> gaps_;
    std::vector<bool> gapKept_;
    size_t nextGap_ = 0;
    KeptFile *kept_;
    Sha256 hash_;
    bool hashing_ = true;
    uint64_t hashed_ = 0;  // every byte before this is hashed
};

template <typename Place>
bool KeptPictures::Decide(size_t k, bool decoded, const uint8_t *stored, const StoredEntries &tree, KeptFile *kept,
                          Place place, std::string *error)
{
    if (groupOf_[k] == kNoGroup)
        return true;
    Group &group = groups_[groupOf_[k]];
    ++group.decided;
    if (decoded && group.oneRange) {
        if (!group.written) {
            group.keptOffset = kept->Size();
            const TreeEntry &entry = entries_[k];
            if (!(stored != nullptr ? kept->Append(stored, entry.storedSize, error)
                                    : kept->AppendFromArchive(tree, entry.position, entry.storedSize, error)))
                return false;
            group.written = true;
        }
        place(k, group.keptOffset);
        return true;
    }
    if (decoded)
        group.decoded.push_back(k);
    if (group.oneRange || group.decided < group.members || group.decoded.empty())
        return true;
    // The union of the decoded members' ranges, a run at a time.
    std::vector<size_t> members = std::move(group.decoded);
    std::sort(members.begin(), members.end(),
              [&](size_t a, size_t b) { return entries_[a].position < entries_[b].position; });
    for (size_t first = 0; first < members.size();) {
        const uint64_t start = entries_[members[first]].position;
        uint64_t end = start + entries_[members[first]].storedSize;
        size_t last = first + 1;
        for (; last < members.size() && entries_[members[last]].position < end; ++last)
            end = std::max<uint64_t>(end, uint64_t{entries_[members[last]].position} + entries_[members[last]].storedSize);
        const uint64_t keptAt = kept->Size();
        if (!kept->AppendFromArchive(tree, start, end - start, error))
            return false;
        for (size_t m = first; m < last; ++m)
            place(members[m], keptAt + (entries_[members[m]].position - start));
        first = last;
    }
    return true;
}
