// How a directory is loaded, in one pass over it:
//  1. Count its entries (the count of the call's recognition walk, or a walk
//     of our own), so that the entries, the name pool and the scratch are
//     allocated once, at their size.
//  2. Walk the directory again, a batch of entries at a time: read each
//     entry's head and stored name (ReadEntryHead, by the rules of
//     stored_directory.h); read the first bytes of the batch's entries that
//     may be images, neighbours together, to tell images (SniffEntries);
//     compose the names the host sees into the pool and index the positions
//     (NameAndIndexEntries).
//  3. The failure that wins is the one a walk of the whole directory, then a
//     read of each entry in order, would meet first: after a failing entry
//     the walk still goes on to the directory's end, and a broken chain
//     there wins (WalkOnAfter); in a batch, the entries before a failing
//     one are sniffed first, and a failure of theirs wins.
//  4. Meeting more entries than were counted means the file grew since:
//     count again, once, and start over.

#include "archive/directory_loader.h"

#include <cstring>
#include <utility>

#include "archive/entry_name.h"
#include "archive/file_window.h"
#include "archive/probe.h"
#include "base/result_codes.h"
#include "image/ipf_layout.h"
#include "platform/fixed_block.h"
#include "platform/platform.h"

namespace {

// The directory is read at most this much at a time, and stored bytes for
// the sniff in spans of up to this much.
constexpr uint32_t kDirectoryWindowSize = 64 * 1024;
constexpr uint32_t kSniffSpanSize = 256 * 1024;
// Heads further apart than this are read separately: copying the bytes
// between them would cost more than another read.
constexpr uint32_t kSniffGapLimit = 16 * 1024;
// Entries read, sniffed, named and indexed together, so that each step finds
// the batch's entries still in the processor's cache.
constexpr uint32_t kEntriesPerBatch = 512;

constexpr uint32_t kStoredNameRow = (kNameFieldCapacity + 7) / 8 * 8;

// The load's working memory, in one block sized to the directory: a small
// archive costs a small block.
struct LoaderScratch {
    uint8_t *directoryWindow;
    uint32_t windowSize;  // at least an entry's head and name field
    uint8_t *sniffSpan;
    uint32_t spanSize;    // at least kSniffPrefetch
    uint32_t batchSize;   // entries per batch
    // The batch's stored names, kept until the sniff has told its images;
    // rows of whole words, so that names are read a word at a time.
    char (*storedNames)[kStoredNameRow];
    uint16_t *storedLengths;
    bool *isImage;
};

// One load under way: what it has read so far, and where it reads from.
struct Load {
    HANDLE file;
    LoaderScratch *scratch;
    DirectoryWalk walk;
    LoadedDirectory directory;
    uint32_t entryCapacity;
    uint32_t namesCapacity;
    LeadBytes lead;
};

uint32_t Clamp(uint64_t value, uint32_t low, uint32_t high)
{
    return value < low ? low : value > high ? high : static_cast<uint32_t>(value);
}

uint32_t RoundUpToWord(uint32_t size) { return (size + 7) & ~uint32_t{7}; }

// Lays the scratch out for a directory of this shape: no larger window than
// the directory, no larger span than the file, no more rows than entries.
// The shape only sizes buffers, so one out of date does no harm.
bool AllocateScratch(const DirectoryShape &shape, uint32_t entryCount, ScopedFixedBlock *block, LoaderScratch *scratch)
{
    scratch->windowSize = Clamp(shape.directoryEnd, kLargestEntrySize, kDirectoryWindowSize);
    scratch->spanSize = Clamp(shape.fileSize, kSniffPrefetch, kSniffSpanSize);
    scratch->batchSize = Clamp(entryCount, 1, kEntriesPerBatch);
    const uint32_t spanOffset = RoundUpToWord(scratch->windowSize);
    const uint32_t namesOffset = spanOffset + RoundUpToWord(scratch->spanSize);
    const uint32_t lengthsOffset = namesOffset + scratch->batchSize * kStoredNameRow;
    const uint32_t imagesOffset = lengthsOffset + scratch->batchSize * uint32_t{sizeof(uint16_t)};
    if (!block->Allocate(imagesOffset + scratch->batchSize))
        return false;
    uint8_t *bytes = block->Get();
    scratch->directoryWindow = bytes;
    scratch->sniffSpan = bytes + spanOffset;
    scratch->storedNames = reinterpret_cast<char(*)[kStoredNameRow]>(bytes + namesOffset);
    scratch->storedLengths = reinterpret_cast<uint16_t *>(bytes + lengthsOffset);
    scratch->isImage = reinterpret_cast<bool *>(bytes + imagesOffset);
    return true;
}

// Reads the head and stored name of the entry the walk has just reached: its
// numbers into *entry, its stored name and the name's length into the
// batch's row for it.
int32_t ReadEntryHead(DirectoryWalk *walk, DirectoryEntry *entry, char *row, uint16_t *length)
{
    StoredEntry stored;
    const int32_t result = ReadStoredEntry(walk, &stored);
    if (result != SPI_SUCCESS)
        return result;
    std::memcpy(row, stored.nameField, stored.nameLength + 1);
    *entry = DirectoryEntry{stored.position, stored.storedSize, stored.storedSize, 0};
    *length = static_cast<uint16_t>(stored.nameLength);
    return SPI_SUCCESS;
}

uint32_t SniffLength(const DirectoryEntry &entry)
{
    return entry.storedSize < kSniffPrefetch ? entry.storedSize : kSniffPrefetch;
}

// Settles one entry from the bytes of its start that the span delivered
// (available of them at head, of requested asked for), reading the bitmap
// chunk's head separately when the span did not reach it. False when the
// file does not hold what the test needs.
bool SniffEntry(Load *load, DirectoryEntry *entry, bool *isImage, const uint8_t *head, uint32_t available,
                uint64_t requested)
{
    IpfSniff sniff;
    if (!SniffEntryStart(MakeFileWindow(load->file, nullptr, 0), entry->position, entry->storedSize, head, available,
                         requested, &sniff))
        return false;
    if (sniff.verdict == IpfSniffVerdict::Image) {
        entry->deliveredSize = sniff.bitmapFileSize;
        *isImage = true;
    }
    return true;
}

// Sniffs entries [first, end): the starts of neighbouring entries are read
// together, one span at a time, in directory order. False when the file does
// not hold what one of them needs.
bool SniffEntries(Load *load, uint32_t first, uint32_t end)
{
    DirectoryEntry *entries = load->directory.entries.Get();
    uint8_t *spanBytes = load->scratch->sniffSpan;
    const uint32_t spanSize = load->scratch->spanSize;
    FileWindow span = MakeFileWindow(load->file, spanBytes, spanSize);
    uint32_t k = first;
    while (k < end) {
        if (!IpfMayBeImage(entries[k].storedSize)) {
            ++k;
            continue;
        }
        // Gather the following entries whose starts lie a little further on.
        const uint64_t spanStart = entries[k].position;
        uint64_t spanEnd = spanStart + SniffLength(entries[k]);
        uint32_t last = k + 1;
        for (uint32_t j = k + 1; j < end; ++j) {
            if (!IpfMayBeImage(entries[j].storedSize))
                continue;
            const uint64_t start = entries[j].position;
            const uint64_t stop = start + SniffLength(entries[j]);
            if (start < spanStart || stop > spanStart + spanSize || start > spanEnd + kSniffGapLimit)
                break;
            if (stop > spanEnd)
                spanEnd = stop;
            last = j + 1;
        }
        const uint64_t requested = spanEnd - spanStart;
        const uint32_t delivered = FileWindowFill(&span, spanStart, static_cast<uint32_t>(requested));
        for (; k < last; ++k) {
            if (!IpfMayBeImage(entries[k].storedSize))
                continue;
            const uint64_t offset = entries[k].position - spanStart;
            // No more than the span holds.
            const uint32_t available = delivered > offset ? delivered - static_cast<uint32_t>(offset) : 0;
            if (!SniffEntry(load, &entries[k], &load->scratch->isImage[k - first], spanBytes + offset, available,
                            requested - offset))
                return false;
        }
    }
    return true;
}

// Composes the names of entries [first, end) into the pool, now that the
// sniff has told which are images, and indexes their positions.
int32_t NameAndIndexEntries(Load *load, uint32_t first, uint32_t end)
{
    LoadedDirectory &directory = load->directory;
    // In locals, which no store through a name can change.
    DirectoryEntry *entries = directory.entries.Get();
    char *names = directory.names.Get();
    const char(*storedNames)[kStoredNameRow] = load->scratch->storedNames;
    const uint16_t *storedLengths = load->scratch->storedLengths;
    const bool *isImage = load->scratch->isImage;
    const LeadBytes lead = load->lead;
    const uint32_t capacity = load->namesCapacity;
    uint32_t used = directory.namesSize;
    for (uint32_t k = first; k < end; ++k) {
        if (capacity - used < kEntryNameCapacity)
            return SPI_NO_MEMORY;  // beyond the pool's bound: cannot happen, and nothing is written
        char *name = names + used;
        const uint32_t b = k - first;
        const StoredNameParts parts = FindNameParts(storedNames[b], storedLengths[b], lead);
        const uint32_t length = ComposeName(parts, isImage[b], name, kEntryNameCapacity, lead);
        const uint32_t padded = PaddedNameSize(length);
        for (uint32_t i = length; i < padded; ++i)
            name[i] = '\0';
        entries[k].nameOffset = used;
        used += padded;
    }
    directory.namesSize = used;
    return AddPositionsToIndex(&directory.index, entries, first, end) ? SPI_SUCCESS : SPI_NO_MEMORY;
}

// After an entry has failed, the walk of the rest of the directory decides
// whether its failure stands.
int32_t WalkOnAfter(Load *load, int32_t entryFailure)
{
    int32_t walkFailure = SPI_SUCCESS;
    WalkStep step;
    while ((step = NextDirectoryEntry(&load->walk, &walkFailure)) == WalkStep::Entry) {
    }
    return step == WalkStep::Failed ? walkFailure : entryFailure;
}

// Walks the directory and reads it, a batch at a time, into the load's
// blocks. *tooMany tells that the walk reached more entries than there is
// room for.
int32_t ReadDirectory(Load *load, bool *tooMany)
{
    LoadedDirectory &directory = load->directory;
    // In locals, which no store through a name can change.
    DirectoryEntry *entries = directory.entries.Get();
    char(*storedNames)[kStoredNameRow] = load->scratch->storedNames;
    uint16_t *storedLengths = load->scratch->storedLengths;
    bool *isImage = load->scratch->isImage;
    const uint32_t batchSize = load->scratch->batchSize;
    for (uint32_t first = 0;; first += batchSize) {
        int32_t failure = SPI_SUCCESS;
        WalkStep step = WalkStep::Entry;
        uint32_t k = first;
        for (; k < first + batchSize; ++k) {
            int32_t walkFailure = SPI_SUCCESS;
            step = NextDirectoryEntry(&load->walk, &walkFailure);
            if (step == WalkStep::Failed)
                return walkFailure;
            if (step == WalkStep::End)
                break;
            if (k == load->entryCapacity) {
                *tooMany = true;
                return SPI_FILE_READ_ERROR;
            }
            const uint32_t b = k - first;
            isImage[b] = false;
            failure = ReadEntryHead(&load->walk, &entries[k], storedNames[b], &storedLengths[b]);
            if (failure != SPI_SUCCESS)
                break;
        }
        if (!SniffEntries(load, first, k))
            failure = SPI_FILE_READ_ERROR;
        if (failure == SPI_SUCCESS)
            failure = NameAndIndexEntries(load, first, k);
        if (failure != SPI_SUCCESS)
            return WalkOnAfter(load, failure);
        directory.count = k;
        if (step == WalkStep::End)
            return SPI_SUCCESS;
    }
}

// The name pool's size: enough for the longest name of every entry, and
// never more than the directory, since a name the host sees, padded, is
// shorter than the directory entry it comes from.
uint32_t NamePoolSize(uint32_t entryCount, uint64_t directoryEnd)
{
    const uint64_t longest = uint64_t{entryCount} * kEntryNameCapacity;
    const uint64_t directoryLength = directoryEnd - kDirectoryStart;
    return static_cast<uint32_t>(longest < directoryLength ? longest : directoryLength) + kEntryNameCapacity;
}

// Loads a directory of the shape counted, of at most mostEntries entries.
int32_t LoadCounted(HANDLE file, const DirectoryShape &shape, uint32_t mostEntries, LoadedDirectory *loaded,
                    bool *tooMany)
{
    const uint32_t entryCount = shape.entryCount;
    if (entryCount > mostEntries)
        return SPI_NO_MEMORY;
    ScopedFixedBlock scratchBlock;
    LoaderScratch scratch;
    if (!AllocateScratch(shape, entryCount, &scratchBlock, &scratch))
        return SPI_NO_MEMORY;
    Load load{};
    load.file = file;
    load.scratch = &scratch;
    load.lead = SystemLeadBytes();
    int32_t result = StartDirectoryWalk(file, scratch.directoryWindow, scratch.windowSize, &load.walk);
    if (result != SPI_SUCCESS)
        return result;

    LoadedDirectory &directory = load.directory;
    load.entryCapacity = entryCount;
    load.namesCapacity = NamePoolSize(entryCount, load.walk.directoryEnd);
    if (!directory.entries.Allocate(entryCount) || !directory.names.Allocate(load.namesCapacity) ||
        !StartDirectoryIndex(entryCount, &directory.index))
        return SPI_NO_MEMORY;
    result = ReadDirectory(&load, tooMany);
    if (result == SPI_SUCCESS)
        *loaded = std::move(directory);
    return result;
}

}  // namespace

bool SniffBitmapHeadOf(const FileWindow &file, uint32_t position, uint64_t requested, IpfSniff *verdict)
{
    const uint64_t chunkEnd = uint64_t{verdict->bitmapHeadOffset} + kIpfBitmapHeadSize;
    if (chunkEnd <= requested)
        return false;  // the read asked for it, and the file ended first
    uint8_t buffer[kIpfBitmapHeadSize];
    FileWindow window = WindowLike(file, buffer, sizeof buffer);
    const uint8_t *chunkHead =
        FileWindowBytes(&window, uint64_t{position} + verdict->bitmapHeadOffset, kIpfBitmapHeadSize);
    if (chunkHead == nullptr)
        return false;
    *verdict = SniffIpfBitmapHead(chunkHead);
    return verdict->verdict != IpfSniffVerdict::FileTooShort;
}

bool LoadedDirectory::MakeWideNames()
{
    if (!wideNames.Empty())
        return true;
    // A name of n bytes is at most n units: a padded name of b bytes needs
    // at most 2b bytes as units.
    FixedArray<uint32_t> offsets;
    FixedArray<WCHAR> units;
    if (!offsets.Allocate(SIZE_T{count} + 1) || !units.Allocate(namesSize))
        return false;
    uint32_t used = 0;
    for (uint32_t k = 0; k < count; ++k) {
        offsets[k] = used;
        // Whole words of zeros first: the conversion writes the name and its
        // NUL over them. Conversion of a name of at most 199 bytes into as
        // many units and a NUL has no failure; should it fail, the name is empty.
        WCHAR *out = units.Get() + used;
        const uint32_t room = NameSpan(k);
        std::memset(out, 0, room * sizeof(WCHAR));
        const int converted = MultiByteToWideChar(CP_ACP, 0, Name(k), -1, out, static_cast<int>(room));
        const uint32_t length = converted > 0 ? static_cast<uint32_t>(converted) - 1 : 0;
        if (converted <= 0)
            out[0] = 0;
        used += (length + 4) & ~uint32_t{3};  // the NUL, and the padding to a whole word
    }
    offsets[count] = used;
    wideNameOffsets = std::move(offsets);
    wideNames = std::move(units);
    return true;
}

uint32_t LoadedDirectory::FindPosition(uint32_t position) const
{
    return IndexFindPosition(index, entries.Get(), count, position);
}

uint32_t LoadedDirectory::FindName(const char *name, bool ignoreCase)
{
    if (name == nullptr)
        return kNoEntry;
    const NamePool<char> pool = AnsiNamePool(entries.Get(), names.Get());
    BuildNameIndex(&index, pool, count);
    return IndexFindName(index, pool, count, name, ignoreCase);
}

uint32_t LoadedDirectory::FindWideName(const WCHAR *name, bool ignoreCase)
{
    if (name == nullptr || wideNames.Empty())
        return kNoEntry;
    const NamePool<WCHAR> pool{wideNames.Get(), wideNameOffsets.Get(), 1};
    BuildWideNameIndex(&index, pool, count);
    return IndexFindWideName(index, pool, count, name, ignoreCase);
}

DirectoryLoad LoadDirectory(ArchiveFile *file, uint32_t mostEntries)
{
    DirectoryLoad load{SPI_FILE_READ_ERROR, {}};
    const HANDLE handle = file->Open();
    if (handle == INVALID_HANDLE_VALUE)
        return load;
    // What this call's recognition walk found, or a walk of our own: the
    // entries' room is allocated before they are read.
    DirectoryShape shape = file->walked;
    bool countedHere = false;
    if (shape.entryCount == 0) {
        load.result = WalkDirectory(handle, &shape);
        if (load.result != SPI_SUCCESS)
            return load;
        countedHere = true;
    }
    for (;;) {
        bool tooMany = false;
        load.result = LoadCounted(handle, shape, mostEntries, &load.directory, &tooMany);
        if (!tooMany || countedHere)
            return load;
        load.result = WalkDirectory(handle, &shape);
        if (load.result != SPI_SUCCESS)
            return load;
        countedHere = true;
    }
}
