/*
 * Writes the kept file and makes one forward pass over the archive. The sweep starts with the
 * directory, is then told of each entry's bytes through Cover or Pass, reads the stretches between
 * them itself, appending the gaps it finds there, and Finish takes it to the end of the file.
 * hashed_ is the front of that pass and moves only forward, even when no digest is taken. Pictures
 * are grouped by overlapping ranges beforehand, so that shared bytes can be kept once. Offsets
 * into the kept file are its Size just before an append.
 */
#include "roundtrip/unpack/unpack_kept.h"

namespace {

// The archive is read this much at a time where nothing else holds its bytes.
constexpr uint32_t kReadSpan = 1 << 20;

}  // namespace

bool KeptFile::Failed(const std::string &reason, std::string *error) const
{
    *error = "cannot write " + shown_ + ": " + reason;
    return false;
}

bool KeptFile::Open(FolderAccess *folder, const std::u16string &relative, std::string *error)
{
    shown_ = folder->Shown(relative);
    std::string reason;
    file_ = folder->StartFile(relative, &reason);
    return file_ != nullptr || Failed(reason, error);
}

bool KeptFile::Append(const uint8_t *data, size_t size, std::string *error)
{
    if (hashing_)
        hash_.Add(data, size);
    std::string reason;
    if (!file_->Write(data, size, &reason))
        return Failed(reason, error);
    // Counted only after the write succeeded, since Size must give the offset where the next
    // append lands.
    written_ += size;
    return true;
}

bool KeptFile::AppendFromArchive(const StoredEntries &tree, uint64_t offset, uint64_t size, std::string *error)
{
    // Room for one piece: a size of 3000 needs 3000 bytes, one of 5 MiB only 1 MiB. span_ grows
    // when needed and is not shrunk.
    const auto wanted = static_cast<size_t>(std::min<uint64_t>(size, kReadSpan));
    if (span_.size() < wanted)
        span_.resize(wanted);
    for (uint64_t done = 0; done < size;) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(kReadSpan, size - done));
        if (!tree.ReadBytes(offset + done, piece, span_.data())) {
            *error = "the archive cannot be read at byte " + std::to_string(offset + done);
            return false;
        }
        if (!Append(span_.data(), piece, error))
            return false;
        done += piece;
    }
    return true;
}

// Finishing the hash closes the digest, so nothing may be appended after this. The digest is set
// even when the file's own commit fails.
bool KeptFile::Commit(std::string *sha256, std::string *error)
{
    *sha256 = hashing_ ? HexOf(hash_.Finish()) : std::string();
    std::string reason;
    return file_->Commit(&reason) || Failed(reason, error);
}

// Keeps a reference to entries, so the vector must outlive this object and keep its order. Sorting
// by position lets one pass build the groups, as an overlap can then only be with the last group.
KeptPictures::KeptPictures(const std::vector<TreeEntry> &entries)
    : entries_(entries), groupOf_(entries.size(), kNoGroup)
{
    std::vector<size_t> pictures;
    for (size_t k = 0; k < entries.size(); ++k)
        if (entries[k].kind == EntryKind::Image && entries[k].inFile && entries[k].storedSize != 0)
            pictures.push_back(k);
    std::sort(pictures.begin(), pictures.end(), [&](size_t a, size_t b) {
        return entries[a].position != entries[b].position ? entries[a].position < entries[b].position : a < b;
    });
    for (const size_t k : pictures) {
        const uint64_t start = entries[k].position;
        const uint64_t end = start + entries[k].storedSize;
        // Ranges that only touch do not overlap: [100,200), [150,300) and [300,400) give the group
        // [100,300) with two members and [300,400) with one.
        if (groups_.empty() || start >= groups_.back().end) {
            Group group;
            group.start = start;
            group.end = end;
            groups_.push_back(std::move(group));
        } else {
            Group &group = groups_.back();
            // Compared before end grows: [150,300) joining [100,200) clears oneRange for good.
            group.oneRange = group.oneRange && start == group.start && end == group.end;
            group.end = std::max(group.end, end);
        }
        ++groups_.back().members;
        groupOf_[k] = static_cast<uint32_t>(groups_.size() - 1);
    }
}

// gapKept_ is sized from gaps_, not from the parameter already moved from; this works because
// gaps_ is declared before it.
ArchiveSweep::ArchiveSweep(const StoredEntries &tree, std::vector<ManifestGap> gaps, KeptFile *kept, bool hashing)
    : tree_(tree), gaps_(std::move(gaps)), gapKept_(gaps_.size(), false), kept_(kept), hashing_(hashing)
{
}

bool ArchiveSweep::Start(std::string *directorySha256, std::string *error)
{
    Sha256 directory;
    std::vector<uint8_t> span(std::min<uint64_t>(tree_.directoryEnd, kReadSpan));
    for (uint64_t at = 0; at < tree_.directoryEnd;) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(kReadSpan, tree_.directoryEnd - at));
        if (!tree_.ReadBytes(at, piece, span.data())) {
            *error = "the archive's directory cannot be read";
            return false;
        }
        directory.Add(span.data(), piece);
        hash_.Add(span.data(), piece);
        at += piece;
    }
    hashed_ = tree_.directoryEnd;
    *directorySha256 = HexOf(directory.Finish());
    return true;
}

uint64_t ArchiveSweep::NextGapKept(uint64_t from, uint64_t end) const
{
    // A gap longer than one piece is met again with hashed_ inside it, and the larger of the two
    // offsets makes reading go on from there instead of from its beginning.
    for (size_t g = nextGap_; g < gaps_.size() && gaps_[g].offset < end; ++g) {
        const uint64_t gapEnd = uint64_t{gaps_[g].offset} + gaps_[g].size;
        if (!gapKept_[g] && gaps_[g].offset >= from && gapEnd <= end && gapEnd > hashed_)
            return std::max<uint64_t>(gaps_[g].offset, hashed_);
    }
    return end;
}

bool ArchiveSweep::ReadUpTo(uint64_t end, std::string *error)
{
    const uint64_t from = hashed_;
    std::vector<uint8_t> span(static_cast<size_t>(std::min<uint64_t>(end - from, kReadSpan)));
    while (hashed_ < end) {
        if (!hashing_) {
            // Nothing is hashed: only the bytes of the gaps kept on the way are read.
            hashed_ = NextGapKept(from, end);
            if (hashed_ >= end) {
                hashed_ = end;
                while (nextGap_ < gaps_.size() && uint64_t{gaps_[nextGap_].offset} + gaps_[nextGap_].size <= end)
                    ++nextGap_;
                break;
            }
        }
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(kReadSpan, end - hashed_));
        if (!tree_.ReadBytes(hashed_, piece, span.data())) {
            *error = "the archive cannot be read at byte " + std::to_string(hashed_);
            return false;
        }
        if (hashing_)
            hash_.Add(span.data(), piece);
        // Gaps that lie wholly in this stretch are kept as they pass; nothing
        // else is appended meanwhile, so each one's pieces stay together.
        const uint64_t pieceEnd = hashed_ + piece;
        for (size_t g = nextGap_; g < gaps_.size() && gaps_[g].offset < pieceEnd; ++g) {
            ManifestGap &gap = gaps_[g];
            const uint64_t gapEnd = uint64_t{gap.offset} + gap.size;
            // Gaps that began before this call or run past its end are left to Finish: part of
            // their bytes does not pass through here, and other appends could come between their
            // pieces.
            if (gapKept_[g] || gap.offset < from || gapEnd > end)
                continue;
            const uint64_t start = std::max<uint64_t>(gap.offset, hashed_);
            const uint64_t stop = std::min(gapEnd, pieceEnd);
            // Only the first piece sets the offset. A gap of 1000 bytes with 576 in one piece is
            // appended as 576 and then 424, side by side.
            if (start == gap.offset)
                gap.keptOffset = kept_->Size();
            if (!kept_->Append(span.data() + (start - hashed_), static_cast<size_t>(stop - start), error))
                return false;
            if (stop == gapEnd)
                gapKept_[g] = true;
        }
        // Steps over unkept gaps too; Finish looks through the whole list again.
        while (nextGap_ < gaps_.size() && uint64_t{gaps_[nextGap_].offset} + gaps_[nextGap_].size <= pieceEnd)
            ++nextGap_;
        hashed_ = pieceEnd;
    }
    return true;
}

bool ArchiveSweep::Cover(uint64_t offset, const uint8_t *bytes, uint64_t size, std::string *error)
{
    if (offset > hashed_ && !ReadUpTo(offset, error))
        return false;
    // Only bytes beyond the front are new. With hashed_ at 150, covering [100,200) hashes the last
    // 50 bytes; a range wholly behind the front adds nothing.
    if (offset + size > hashed_) {
        if (hashing_)
            hash_.Add(bytes + (hashed_ - offset), static_cast<size_t>(offset + size - hashed_));
        hashed_ = offset + size;
    }
    return true;
}

bool ArchiveSweep::Pass(uint64_t offset, uint64_t size, std::string *error)
{
    if (hashing_) {
        *error = "the archive's bytes were passed over while its digest was taken";
        return false;
    }
    if (offset > hashed_ && !ReadUpTo(offset, error))
        return false;
    // An entry that lies behind the front must not move it back.
    hashed_ = std::max(hashed_, offset + size);
    return true;
}

bool ArchiveSweep::Finish(std::string *archiveSha256, std::string *error)
{
    if (!ReadUpTo(tree_.fileSize, error))
        return false;
    *archiveSha256 = hashing_ ? HexOf(hash_.Finish()) : std::string();
    // Picks up the gaps no single read held whole, from the archive again. They land after
    // everything kept so far, so kept order can differ from archive order and each gap needs its
    // own offset.
    for (size_t g = 0; g < gaps_.size(); ++g) {
        if (gapKept_[g])
            continue;
        gaps_[g].keptOffset = kept_->Size();
        if (!kept_->AppendFromArchive(tree_, gaps_[g].offset, gaps_[g].size, error))
            return false;
        gapKept_[g] = true;
    }
    return true;
}
