#include "tools/mount/mount_views.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <atomic>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/code_pages.h"
#include "roundtrip/listing.h"
#include "roundtrip/pictures/image_entry.h"
#include "roundtrip/text/entry_paths.h"
#include "roundtrip/parallel_for.h"
#include "archive/archive_file.h"
#include "archive/directory_loader.h"
#include "archive/entry_name.h"
#include "archive/probe.h"
#include "archive/stored_directory.h"
#include "base/result_codes.h"
#include "image/ipf_layout.h"
#include "plugin/zelpine.h"
#include "roundtrip/folder/real_file_source.h"
#include "tools/mount/picture_check.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/pictures/pictures.h"
#include "roundtrip/text/file_names.h"
#include "roundtrip/text/utf_strings.h"

namespace {

constexpr uint32_t kWalkWindowSize = 64 * 1024;

// Any code other than the two tested is told as a read error, including the one ReadFlatView sets
// itself when the counts of names and entries differ.
ViewFailure FailureOf(int32_t result)
{
    if (result == SPI_UNKNOWN_FORMAT)
        return ViewFailure{true, "not an archive of this kind (SPI_UNKNOWN_FORMAT)"};
    if (result == SPI_NO_MEMORY)
        return ViewFailure{false, "out of memory reading its directory (SPI_NO_MEMORY)"};
    return ViewFailure{false, "its directory cannot be read (SPI_FILE_READ_ERROR)"};
}

// The stored names of the directory, in its order, read on the same handle.
int32_t ReadStoredNames(HANDLE file, std::vector<std::string> *names)
{
    std::vector<uint8_t> window(kWalkWindowSize);
    DirectoryWalk walk;
    int32_t result = StartDirectoryWalk(file, window.data(), kWalkWindowSize, &walk);
    if (result != SPI_SUCCESS)
        return result;
    WalkStep step;
    // The walk stops on End or on a failure. Only a failure leaves its code in result, so the
    // return below tells the two apart by step.
    while ((step = NextDirectoryEntry(&walk, &result)) == WalkStep::Entry) {
        StoredEntry entry;
        result = ReadStoredEntry(&walk, &entry);
        if (result != SPI_SUCCESS)
            return result;
        names->emplace_back(reinterpret_cast<const char *>(entry.nameField), entry.nameLength);
    }
    return step == WalkStep::End ? SPI_SUCCESS : result;
}

std::u16string Utf16Of(CodePage page, const char *bytes, size_t length)
{
    // One unit per byte is room enough, since a character of one or two bytes becomes at most one
    // unit in these code pages. The string is then cut to the count the conversion returns.
    std::u16string units(length, u'\0');
    units.resize(CodePageToUtf16(page, reinterpret_cast<const uint8_t *>(bytes), length, &units[0], units.size()));
    return units;
}

// Runs work(0) to work(count - 1) on as many threads as the machine has,
// one for each 64 items at most; the mount does not take --jobs.
void InParallel(size_t count, const std::function<void(size_t)> &work)
{
    const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), count / 64 + 1);
    ParallelFor(count, static_cast<unsigned>(threads), work);
}

std::string TooLargeNote(uint64_t maxPixels)
{
    return "shown as its stored bytes: its picture has more than the " + std::to_string(maxPixels) +
           " pixels this mount makes (--max-pixels raises the limit)";
}

}  // namespace

bool MakeUnpackPng(const std::vector<uint8_t> &stored, std::vector<uint8_t> *png)
{
    IndexedPicture picture;
    std::string reason;
    // The mount's own limit was applied when the picture was checked: no
    // other limit may tell it otherwise now.
    return DecodeImageEntry(stored, &picture, &reason, kMostPicturePixels) &&
           EncodePictureFile(PictureFormat::Png, picture, png, &reason);
}

bool ReadTreeView(const HeldArchive &archive, CodePage page, bool bitmaps, uint64_t maxPixels, ArchiveView *view,
                  ViewFailure *failure)
{
    *view = ArchiveView{};
    std::vector<TreeEntry> entries;
    {
        // Read through the held file itself; only the held descriptor stays open.
        StoredEntries tree;
        std::string error;
        if (!OpenStoredEntries(archive.HeldFilePath(), &tree, &error)) {
            *failure = ViewFailure{error.rfind("not an archive", 0) == 0, error};
            return false;
        }
        entries = std::move(tree.entries);
    }
    // Which pictures decode (the unpack writes the others as stored), and
    // the size of each one's BMP; none is decoded here.
    std::vector<uint32_t> bitmapSizes(entries.size(), 0);
    std::unique_ptr<bool[]> tooLarge(new bool[entries.size()]());
    std::atomic<bool> readFailed{false};
    InParallel(entries.size(), [&](size_t k) {
        const TreeEntry &entry = entries[k];
        if (entry.kind != EntryKind::Image || !entry.inFile)
            return;
        PictureShape shape;
        const PictureVerdict verdict = CheckPicture(archive, entry.position, entry.storedSize, maxPixels, &shape);
        if (verdict == PictureVerdict::Unreadable)
            readFailed.store(true);
        else if (verdict == PictureVerdict::Decodes && shape.width != 0 && shape.height != 0)
            bitmapSizes[k] = BitmapFileSize(shape.width, shape.height);
        else if (verdict == PictureVerdict::TooLarge)
            tooLarge[k] = true;
    });
    if (readFailed.load() || !archive.StillTheSame()) {
        *failure = ViewFailure{false, "its entries cannot be read, or it changed while it was read"};
        return false;
    }
    std::vector<std::u16string> extensions(entries.size());
    for (size_t k = 0; k < entries.size(); ++k)
        if (bitmapSizes[k] != 0)
            extensions[k] = bitmaps ? u".bmp" : u".png";
    // The unpack's own files at the top keep their names, so that every
    // path is the one the unpack gives.
    std::vector<MappedName> names =
        MapEntryNames(entries, page, {Utf16OfAscii(kManifestName), Utf16OfAscii(kKeptName)}, extensions);
    extensions = {};
    view->contents.reserve(entries.size());
    view->files.reserve(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        TreeEntry &entry = entries[k];
        const std::string path = Utf8FromUtf16(names[k].path);
        // What is done with goes at once, so that what follows reuses it:
        // the peak stays near one copy of the names.
        std::string().swap(entry.nameField);
        std::u16string().swap(names[k].path);
        if (!entry.inFile) {
            view->notes.push_back(path + ": left out, its bytes lie beyond the end of the archive");
            continue;
        }
        if (!names[k].note.empty())
            view->notes.push_back(path + ": " + names[k].note);
        if (tooLarge[k])
            view->notes.push_back(path + ": " + TooLargeNote(maxPixels));
        const ContentForm form = bitmapSizes[k] == 0 ? ContentForm::Stored : bitmaps ? ContentForm::Bitmap : ContentForm::Png;
        view->contents.push_back(MountContent{entry.position, entry.storedSize, bitmapSizes[k], form});
        // Only pictures have anything to say about themselves later.
        if (form != ContentForm::Stored)
            SetLabel(&view->contents.back(), &view->labels, path);
        PlacedFile placed{{}, {}, static_cast<uint32_t>(view->contents.size() - 1)};
        size_t start = 0;
        for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
            placed.folders.push_back(path.substr(start, slash - start));
        placed.name = path.substr(start);
        view->files.push_back(std::move(placed));
    }
    return true;
}

namespace {

// GetFile finds an entry by its position: the first entry there decides what
// every entry there delivers. For each entry, that first one.
std::vector<uint32_t> DeliveringEntries(const LoadedDirectory &directory)
{
    std::vector<uint32_t> delivering(directory.count);
    std::unordered_map<uint32_t, uint32_t> firstAtPosition;
    for (uint32_t k = 0; k < directory.count; ++k)
        delivering[k] = firstAtPosition.emplace(directory.entries[k].position, k).first->second;
    return delivering;
}

// Whether each delivering picture decodes, checked once for each, on
// several threads; Decodes for the others.
std::vector<PictureVerdict> CheckDeliveredPictures(const HeldArchive &archive, const LoadedDirectory &directory,
                                                   const std::vector<uint32_t> &delivering, uint64_t maxPixels)
{
    const uint64_t fileSize = static_cast<uint64_t>(archive.Status().st_size);
    std::vector<PictureVerdict> verdicts(directory.count, PictureVerdict::Decodes);
    InParallel(directory.count, [&](size_t k) {
        const DirectoryEntry &entry = directory.entries[k];
        PictureShape shape;
        if (delivering[k] == k && EntryConverts(entry) && uint64_t{entry.position} + entry.storedSize <= fileSize)
            verdicts[k] = CheckPicture(archive, entry.position, entry.storedSize, maxPixels, &shape);
    });
    return verdicts;
}

}  // namespace

bool ReadFlatView(const HeldArchive &archive, CodePage page, uint64_t maxPixels, ArchiveView *view,
                  ViewFailure *failure)
{
    *view = ArchiveView{};
    ArchiveFile file(archive.HeldFilePath().c_str());
    // As the module loads it, with no more entries than its largest record,
    // the wide one, can list.
    DirectoryLoad load = LoadDirectory(&file, MostEntriesListed(sizeof(fileInfoW)));
    int32_t result = load.result;
    const LoadedDirectory &directory = load.directory;
    std::vector<std::string> storedNames;
    if (result == SPI_SUCCESS)
        result = ReadStoredNames(file.Open(), &storedNames);
    if (result == SPI_SUCCESS && storedNames.size() != directory.count)
        result = SPI_FILE_READ_ERROR;  // the file changed between the two reads
    const std::vector<uint32_t> delivering = DeliveringEntries(directory);
    const std::vector<PictureVerdict> verdicts =
        result == SPI_SUCCESS ? CheckDeliveredPictures(archive, directory, delivering, maxPixels)
                              : std::vector<PictureVerdict>();
    if (result != SPI_SUCCESS || !archive.StillTheSame() ||
        std::count(verdicts.begin(), verdicts.end(), PictureVerdict::Unreadable) != 0) {
        *failure = result != SPI_SUCCESS ? FailureOf(result) : ViewFailure{false, "it changed while it was read"};
        return false;
    }

    const uint64_t fileSize = static_cast<uint64_t>(archive.Status().st_size);
    const LeadBytes lead = LeadBytesOf(page);
    UniqueFileNames taken;
    view->contents.reserve(directory.count);
    view->files.reserve(directory.count);
    for (uint32_t k = 0; k < directory.count; ++k) {
        const DirectoryEntry &delivered = directory.entries[delivering[k]];
        const PictureVerdict verdict = verdicts[delivering[k]];
        const bool converts = EntryConverts(delivered) && verdict != PictureVerdict::TooLarge;
        const std::string &stored = storedNames[k];
        const StoredNameParts parts = FindNameParts(stored.c_str(), static_cast<uint32_t>(stored.size()), lead);
        char listed[kEntryNameCapacity];
        // A picture too large to make is shown as stored, under its stored name.
        const uint32_t length = ComposeName(parts, EntryConverts(directory.entries[k]) && verdict != PictureVerdict::TooLarge,
                                            listed, sizeof listed, lead);
        // The name is taken whether or not the entry is shown, as the host's
        // extraction takes it before it asks GetFile.
        const std::u16string name =
            TakeUniqueFileName(SafeFileName(CharactersOfUtf16(Utf16Of(page, listed, length)), delivered.position), &taken);
        const std::string shown = Utf8FromUtf16(name);
        // Only what GetFile delivers is shown: a file every read of which
        // would fail is no file a viewer sees.
        std::string leftOut;
        if (uint64_t{delivered.position} + delivered.storedSize > fileSize)
            leftOut = "its bytes lie beyond the end of the archive";
        else if (delivered.deliveredSize == 0 && directory.entries[k].deliveredSize != 0)
            leftOut = "GetFile delivers nothing for it: the first entry at its position is empty";
        else if (verdict == PictureVerdict::DoesNotDecode)
            leftOut = "its picture does not decode, so the plug-in refuses to deliver it";
        if (!leftOut.empty()) {
            view->notes.push_back(shown + ": left out, " + leftOut);
            continue;
        }
        if (verdict == PictureVerdict::TooLarge)
            view->notes.push_back(shown + ": " + TooLargeNote(maxPixels));
        view->contents.push_back(MountContent{delivered.position, delivered.storedSize,
                                              converts ? delivered.deliveredSize : 0,
                                              converts ? ContentForm::Bitmap : ContentForm::Stored});
        if (converts)
            SetLabel(&view->contents.back(), &view->labels, shown);
        view->files.push_back(PlacedFile{{}, shown, static_cast<uint32_t>(view->contents.size() - 1)});
    }
    return true;
}
