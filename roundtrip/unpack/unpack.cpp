/*
 * Runs a whole unpack and turns its outcome into an exit status. A stub manifest goes into the
 * folder first; then the entries are unpacked while one sweep of the archive takes its digests and
 * collects the bytes between entries. The real manifest is made last, from the records of the
 * entries, so that an early return leaves the stub standing. Records and the directory's entries
 * are matched by index. Small tests on the options decide what is hashed and what is left to the
 * caller.
 */
#include "roundtrip/unpack/unpack.h"

#include <algorithm>
#include <cstdio>

#include "roundtrip/exit_statuses.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/run_console.h"
#include "roundtrip/parallel_for.h"
#include "roundtrip/sha256.h"
#include "roundtrip/text/utf_strings.h"
#include "roundtrip/unpack/unpack_kept.h"
#include "roundtrip/unpack/unpack_pipeline.h"

namespace {

// "1 entry", "2 entries".
std::string Counted(size_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

ManifestEntry ManifestEntryOf(const TreeEntry &entry, const EntryRecord &record, const UnpackOptions &options)
{
    ManifestEntry item;
    item.nameField = entry.nameField;
    item.nameLength = entry.nameLength;
    item.file = record.file;
    // The kind the directory gives, not the outcome: an image entry written as stored is still
    // marked as an image.
    item.image = entry.kind == EntryKind::Image;
    item.written = record.written;
    item.offset = entry.position;
    item.size = entry.storedSize;
    // A missing entry has no stored bytes to hash, so its digest stays unset.
    if (record.written != Written::Missing && UnpackTakesDigests(options))
        item.sha256 = HexOf(record.storedSha);
    if (record.picture != nullptr) {
        item.pictureSha256 = record.picture->pictureSha;
        item.keptOffset = record.picture->keptOffset;
        if (UnpackTakesDigests(options))
            item.fileSha256 = HexOf(record.picture->fileSha);
    }
    item.note = record.note;
    return item;
}

// The whole manifest, written a piece at a time, replacing the stub; the
// entries' lines are made on the threads, a window of blocks at a time.
bool WriteManifest(FolderAccess *folder, const Manifest &head, const StoredEntries &tree,
                   const std::vector<EntryRecord> &records, const UnpackOptions &options, unsigned jobs,
                   std::string *error)
{
    constexpr size_t kBlock = 2048;
    const std::unique_ptr<FileWriter> out = folder->StartFile(Utf16OfAscii(kManifestName), error);
    if (out == nullptr)
        return false;
    const std::string first = ManifestHeadJson(head);
    if (!out->Write(reinterpret_cast<const uint8_t *>(first.data()), first.size(), error))
        return false;
    const size_t count = records.size();
    std::vector<std::string> blocks(std::max(1u, jobs) * 4);
    // With 2 jobs a window is 8 blocks, 16384 entries. For 20000 records the second window starts
    // at 16384: its blocks 0 and 1 take 2048 and 1568 entries, and the others start past the end
    // and stay empty.
    for (size_t start = 0; start < count; start += kBlock * blocks.size()) {
        ParallelFor(blocks.size(), jobs, [&](size_t b) {
            // Cleared even when no entry falls to this block, or the last window would write lines
            // of the one before again.
            blocks[b].clear();
            const size_t from = start + b * kBlock;
            for (size_t k = from; k < std::min(count, from + kBlock); ++k)
                AppendManifestEntryJson(head.codePage, ManifestEntryOf(tree.entries[k], records[k], options),
                                        k + 1 == count, &blocks[b]);
        });
        // Written in index order, whichever block was done first, so the lines keep the
        // directory's order.
        for (const std::string &block : blocks)
            if (!out->Write(reinterpret_cast<const uint8_t *>(block.data()), block.size(), error))
                return false;
    }
    const std::string last = ManifestTailJson(head);
    return out->Write(reinterpret_cast<const uint8_t *>(last.data()), last.size(), error) && out->Commit(error);
}

void PrintSummary(size_t count, const UnpackTally &tally, bool bmp, const std::string &folderShown)
{
    // With 10 entries, 1 missing and 2 failed, this says 7 of 10. The count is unsigned, so no
    // entry may be tallied as both.
    const size_t unpacked = count - tally.missing - tally.failed;
    Say("unpacked " + std::to_string(unpacked) + " of " + Counted(count, "entry", "entries") + " (" +
        Counted(tally.pictures, "picture", "pictures") + " as " + (bmp ? "BMP" : "PNG") + ", " +
        Counted(tally.asStored, "image entry", "image entries") + " as stored) into " + folderShown);
}

// The manifest's head, and the gaps no entry covers.
Manifest ManifestHead(const StoredEntries &tree, const std::string &archiveName, const UnpackOptions &options,
                      std::vector<ManifestGap> *gaps)
{
    // Holds only what is known before unpacking: UnpackAll adds the digests, the gaps and the kept
    // size, and the entries come last.
    Manifest manifest;
    manifest.archiveName = archiveName;
    manifest.codePage = options.codePage;
    manifest.bmpPictures = options.bmp;
    manifest.fileSize = tree.fileSize;
    manifest.directoryEnd = tree.directoryEnd;
    std::vector<StoredRange> ranges;
    ranges.reserve(tree.entries.size());
    for (const TreeEntry &entry : tree.entries)
        ranges.push_back(StoredRange{entry.position, entry.storedSize});
    *gaps = FindGapsAmong(std::move(ranges), tree.directoryEnd, tree.fileSize);
    return manifest;
}

// Every entry, the kept file and the archive's digests; the exit status.
int UnpackAll(const StoredEntries &tree, FolderAccess *folder, const UnpackOptions &options,
              std::vector<ManifestGap> gaps, Manifest *manifest, KeptFile *kept, std::vector<EntryRecord> *records,
              UnpackTally *tally)
{
    std::string error;
    if (!kept->Open(folder, Utf16OfAscii(kKeptName), &error)) {
        Complain(error);
        return kExitOutputFailure;
    }
    ArchiveSweep sweep(tree, std::move(gaps), kept, UnpackTakesDigests(options));
    // Comes before the entries, because the archive's digest runs in file order and the
    // directory's bytes are the first.
    if (!sweep.Start(&manifest->directorySha256, &error)) {
        Complain(error);
        return kExitRefused;
    }
    if (!UnpackEntries(tree, folder, options, kept, &sweep, records, tally))
        return kExitOutputFailure;  // interrupted, or said why
    if (!sweep.Finish(&manifest->archiveSha256, &error)) {
        Complain(error);
        return kExitOutputFailure;
    }
    // Read after Finish, which may still append gaps: until then neither their kept offsets nor
    // the kept size are final.
    manifest->gaps = sweep.Gaps();
    manifest->keptSize = kept->Size();
    // Entries that could not be written do not end the run here; they mark the manifest, and
    // UnpackArchive picks the status.
    manifest->unfinished = tally->failed != 0;
    if (!kept->Commit(&manifest->keptSha256, &error)) {
        Complain(error);
        return kExitOutputFailure;
    }
    return kExitSuccess;
}

}  // namespace

bool UnpackTakesDigests(const UnpackOptions &options)
{
    // digestsLeftOut has effect only when the caller takes the manifest; one written into the
    // folder is made with digests.
    return !options.digestsLeftOut || options.manifest == nullptr;
}

bool UnpackLeavesOut(const TreeEntry &entry, const UnpackOptions &options)
{
    // An entry left unread cannot be hashed, so nothing is left out while digests are taken; the
    // unpacked list is how the caller learns of it.
    return options.plainFilesLeftOut && options.unpacked != nullptr && !UnpackTakesDigests(options) &&
           entry.kind != EntryKind::Image;
}

bool UnpackLeavesPicturesOut(const UnpackOptions &options)
{
    return options.pictureFilesLeftOut && options.unpacked != nullptr && !UnpackTakesDigests(options);
}

int UnpackArchive(const StoredEntries &tree, FolderAccess *folder, const std::string &archiveName,
                  const UnpackOptions &options)
{
    const std::string folderShown = folder->Shown(u"");
    // Before the first file: a folder left by an unpack that does not get to
    // its end says so, and repack refuses it.
    const std::string stub = UnfinishedManifestJson(tree.entries.size());
    std::string error;
    if (!folder->WriteFile(Utf16OfAscii(kManifestName), reinterpret_cast<const uint8_t *>(stub.data()), stub.size(),
                           &error)) {
        Complain("cannot write the manifest in " + folderShown + ": " + error);
        return kExitOutputFailure;
    }
    std::vector<ManifestGap> gaps;
    Manifest manifest = ManifestHead(tree, archiveName, options, &gaps);
    KeptFile kept(UnpackTakesDigests(options));
    std::vector<EntryRecord> records;
    UnpackTally tally;
    // Relies on kExitSuccess being 0. Any other status returns with neither of the caller's
    // outputs filled.
    if (const int status = UnpackAll(tree, folder, options, std::move(gaps), &manifest, &kept, &records, &tally))
        return status;
    if (options.manifest != nullptr) {
        for (size_t k = 0; k < records.size(); ++k)
            manifest.entries.push_back(ManifestEntryOf(tree.entries[k], records[k], options));
        *options.manifest = std::move(manifest);
    } else if (!WriteManifest(folder, manifest, tree, records, options,
                              options.jobs != 0 ? options.jobs : DefaultJobs(), &error)) {
        Complain("cannot write the manifest in " + folderShown + ": " + error);
        return kExitOutputFailure;
    }
    if (options.unpacked != nullptr) {
        options.unpacked->clear();
        // A failed entry still gets an empty place, so index k in the list is entry k of the
        // directory.
        for (const EntryRecord &record : records)
            options.unpacked->push_back(
                record.failed ? UnpackedEntry{}
                              : UnpackedEntry{record.file, record.written,
                                              record.picture != nullptr ? record.picture->fileSha : record.storedSha});
    }
    PrintSummary(tree.entries.size(), tally, options.bmp, folderShown);
    // Failed outweighs missing: 1 missing and 2 failed give kExitOutputFailure, 1 missing alone
    // kExitIncomplete.
    if (tally.failed != 0) {
        Complain("the unpack into " + folderShown + " did not finish: " +
                 Counted(tally.failed, "entry was", "entries were") + " not written; repack refuses the folder");
        return kExitOutputFailure;
    }
    return tally.missing != 0 ? kExitIncomplete : kExitSuccess;
}
