#include "tools/pack/unpack.h"

#include <algorithm>
#include <cstdio>

#include "roundtrip/folder/real_file_source.h"
#include "tools/pack/interruption.h"
#include "roundtrip/manifest/manifest.h"
#include "tools/pack/output_files.h"
#include "tools/pack/pack_common.h"
#include "roundtrip/parallel_for.h"
#include "roundtrip/sha256.h"
#include "tools/pack/temporary_file.h"
#include "tools/pack/unpack_kept.h"
#include "tools/pack/unpack_pipeline.h"

namespace {

bool FolderIsEmpty(const fs::path &folder)
{
    std::error_code error;
    return fs::directory_iterator(folder, error) == fs::directory_iterator() && !error;
}

// "1 entry", "2 entries".
std::string Counted(size_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// DIR exists and is empty (or --force), or is made. The exit status, 0 when it is ready.
int ReadyFolder(const fs::path &folder, bool force)
{
    const std::string shown = ShownPath(folder);
    std::error_code code;
    if (fs::exists(folder, code)) {
        if (!fs::is_directory(folder, code)) {
            Complain(shown + ": not a folder");
            return kExitRefused;
        }
        if (!force && !FolderIsEmpty(folder)) {
            Complain(shown + ": the folder is not empty (--force writes into it, replacing files of the same names)");
            return kExitRefused;
        }
    } else if (!fs::create_directories(folder, code)) {
        Complain("cannot make the folder " + shown + ": " + code.message());
        return kExitOutputFailure;
    }
    return kExitSuccess;
}

ManifestEntry ManifestEntryOf(const TreeEntry &entry, const EntryRecord &record)
{
    ManifestEntry item;
    item.nameField = entry.nameField;
    item.nameLength = entry.nameLength;
    item.file = record.file;
    item.image = entry.kind == EntryKind::Image;
    item.written = record.written;
    item.offset = entry.position;
    item.size = entry.storedSize;
    if (record.written != Written::Missing)
        item.sha256 = HexOf(record.storedSha);
    if (record.picture != nullptr) {
        item.pictureSha256 = record.picture->pictureSha;
        item.keptOffset = record.picture->keptOffset;
        item.fileSha256 = HexOf(record.picture->fileSha);
    }
    item.note = record.note;
    return item;
}

// The whole manifest, written a piece at a time, replacing the stub; the
// entries' lines are made on the threads, a window of blocks at a time.
bool WriteManifest(const fs::path &folder, const Manifest &head, const StoredEntries &tree,
                   const std::vector<EntryRecord> &records, unsigned jobs, std::string *error)
{
    constexpr size_t kBlock = 2048;
    TemporaryFile out;
    if (!out.Open(folder / kManifestName, error))
        return false;
    const std::string first = ManifestHeadJson(head);
    if (!out.Write(first.data(), first.size(), error))
        return false;
    const size_t count = records.size();
    std::vector<std::string> blocks(std::max(1u, jobs) * 4);
    for (size_t start = 0; start < count; start += kBlock * blocks.size()) {
        ParallelFor(blocks.size(), jobs, [&](size_t b) {
            blocks[b].clear();
            const size_t from = start + b * kBlock;
            for (size_t k = from; k < std::min(count, from + kBlock); ++k)
                blocks[b] += ManifestEntryJson(head.codePage, ManifestEntryOf(tree.entries[k], records[k]),
                                               k + 1 == count);
        });
        for (const std::string &block : blocks)
            if (!out.Write(block.data(), block.size(), error))
                return false;
    }
    const std::string last = ManifestTailJson(head);
    return out.Write(last.data(), last.size(), error) && out.Commit(error);
}

void PrintSummary(size_t count, const UnpackTally &tally, bool bmp, const std::string &folderShown)
{
    if (Quiet())
        return;
    const size_t unpacked = count - tally.missing - tally.failed;
    std::printf("unpacked %zu of %s (%s as %s, %s as stored) into %s\n", unpacked,
                Counted(count, "entry", "entries").c_str(), Counted(tally.pictures, "picture", "pictures").c_str(),
                bmp ? "BMP" : "PNG", Counted(tally.asStored, "image entry", "image entries").c_str(),
                folderShown.c_str());
}

int UnpackInterruptible(const fs::path &archive, const fs::path &folder, const UnpackOptions &options)
{
    const std::string archiveShown = ShownPath(archive);
    const std::string folderShown = ShownPath(folder);
    StoredEntries tree;
    std::string error;
    if (!OpenStoredEntries(archive, &tree, &error)) {
        Complain(archiveShown + ": " + error);
        return kExitRefused;
    }
    if (const int status = ReadyFolder(folder, options.force))
        return status;
    // Before the first file: a folder left by an unpack that does not get to
    // its end says so, and repack refuses it.
    const std::string stub = UnfinishedManifestJson(tree.entries.size());
    if (!WriteFileAtomically(folder / kManifestName, reinterpret_cast<const uint8_t *>(stub.data()), stub.size(),
                             &error)) {
        Complain("cannot write the manifest in " + folderShown + ": " + error);
        return kExitOutputFailure;
    }
    Manifest manifest;
    manifest.archiveName = ShownPath(archive.filename());
    manifest.codePage = options.codePage;
    manifest.bmpPictures = options.bmp;
    manifest.fileSize = tree.fileSize;
    manifest.directoryEnd = tree.directoryEnd;
    for (const TreeEntry &entry : tree.entries) {
        ManifestEntry item;
        item.offset = entry.position;
        item.size = entry.storedSize;
        manifest.entries.push_back(item);
    }
    std::vector<ManifestGap> gaps = FindGaps(manifest);
    manifest.entries = std::vector<ManifestEntry>();

    KeptFile kept;
    if (!kept.Open(folder / kKeptName, &error)) {
        Complain(error);
        return kExitOutputFailure;
    }
    ArchiveSweep sweep(tree, std::move(gaps), &kept);
    if (!sweep.Start(&manifest.directorySha256, &error)) {
        Complain(error);
        return kExitRefused;
    }
    std::vector<EntryRecord> records;
    UnpackTally tally;
    if (!UnpackEntries(tree, folder, options, &kept, &sweep, &records, &tally))
        return kExitOutputFailure;  // interrupted, or said why
    if (!sweep.Finish(&manifest.archiveSha256, &error)) {
        Complain(error);
        return kExitOutputFailure;
    }
    manifest.gaps = sweep.Gaps();
    manifest.keptSize = kept.Size();
    manifest.unfinished = tally.failed != 0;
    if (!kept.Commit(&manifest.keptSha256, &error)) {
        Complain(error);
        return kExitOutputFailure;
    }
    if (!WriteManifest(folder, manifest, tree, records, options.jobs != 0 ? options.jobs : DefaultJobs(), &error)) {
        Complain("cannot write the manifest in " + folderShown + ": " + error);
        return kExitOutputFailure;
    }
    PrintSummary(tree.entries.size(), tally, options.bmp, folderShown);
    if (tally.failed != 0) {
        Complain("the unpack into " + folderShown + " did not finish: " +
                 Counted(tally.failed, "entry was", "entries were") + " not written; repack refuses the folder");
        return kExitOutputFailure;
    }
    return tally.missing != 0 ? kExitIncomplete : kExitSuccess;
}

}  // namespace

int Unpack(const fs::path &archive, const fs::path &folder, const UnpackOptions &options)
{
    const InterruptionGuard guard;
    const int status = UnpackInterruptible(archive, folder, options);
    // Everything of the run is gone by now, its temporary files with it.
    if (InterruptionGuard::Interrupted())
        InterruptionGuard::EndByTheSignal();
    return status;
}
