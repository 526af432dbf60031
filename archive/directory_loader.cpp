#include "archive/directory_loader.h"

#include <cstring>

#include "archive/entry_name.h"
#include "archive/file_window.h"
#include "archive/probe.h"
#include "base/byte_order.h"
#include "base/result_codes.h"
#include "base/word_bits.h"
#include "image/ipf_layout.h"
#include "platform/fixed_block.h"
#include "platform/platform.h"

namespace {

// The directory is read this much at a time, and stored bytes for the sniff
// in spans of up to this much.
constexpr uint32_t kDirectoryWindowSize = 64 * 1024;
constexpr uint32_t kSniffSpanSize = 256 * 1024;
// Of each sniffed entry this much is read at once: the tags, a full palette
// of 224 triples and the bitmap chunk's head (100 + 672 + 32 bytes) fit.
constexpr uint32_t kSniffPrefetch = 1024;
// Heads further apart than this are read separately: copying the bytes
// between them would cost more than another read.
constexpr uint32_t kSniffGapLimit = 16 * 1024;
// Entries read, sniffed, named and indexed together, so that each step finds
// the batch's entries still in the processor's cache.
constexpr uint32_t kEntriesPerBatch = 512;
// A listing hands the host every entry's 428-byte record and a terminating
// one in one block, which has always had to fit a 32-bit size; a directory
// of more entries is refused for want of memory.
constexpr uint32_t kMostEntries = 0xFFFFFFFFu / 428 - 1;

constexpr uint32_t kStoredNameRow = (kNameFieldCapacity + 7) / 8 * 8;

struct LoaderScratch {
    uint8_t directoryWindow[kDirectoryWindowSize];
    uint8_t sniffSpan[kSniffSpanSize];
    // The batch's stored names, kept until the sniff has told its images;
    // rows of whole words, so that names are read a word at a time.
    char storedNames[kEntriesPerBatch][kStoredNameRow];
    uint16_t storedLengths[kEntriesPerBatch];
    bool isImage[kEntriesPerBatch];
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

// Reads the head and stored name of the entry the walk has just reached into
// entry k of the batch that begins at first.
int32_t ReadEntryHead(Load *load, uint32_t k, uint32_t first)
{
    StoredEntry stored;
    const int32_t result = ReadStoredEntry(&load->walk, &stored);
    if (result != SPI_SUCCESS)
        return result;
    char *row = load->scratch->storedNames[k - first];
    std::memcpy(row, stored.nameField, stored.nameLength + 1);
    load->directory.entries[k] = DirectoryEntry{stored.position, stored.storedSize, stored.storedSize, 0};
    load->scratch->storedLengths[k - first] = static_cast<uint16_t>(stored.nameLength);
    load->scratch->isImage[k - first] = false;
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
bool SniffEntry(Load *load, DirectoryEntry *entry, bool *isImage, const uint8_t *head, uint64_t available,
                uint64_t requested)
{
    const uint32_t bounded = available < kSniffSpanSize ? static_cast<uint32_t>(available) : kSniffSpanSize;
    IpfSniff sniff = SniffIpfHead(head, bounded, entry->storedSize);
    if (sniff.verdict == IpfSniffVerdict::NeedsBitmapHead) {
        const uint64_t chunkEnd = uint64_t{sniff.bitmapHeadOffset} + kIpfBitmapHeadSize;
        if (chunkEnd <= requested)
            return false;  // the span asked for it, and the file ended first
        uint8_t buffer[kIpfBitmapHeadSize];
        FileWindow window = MakeFileWindow(load->file, buffer, sizeof buffer);
        const uint8_t *chunkHead =
            FileWindowBytes(&window, uint64_t{entry->position} + sniff.bitmapHeadOffset, kIpfBitmapHeadSize);
        if (chunkHead == nullptr)
            return false;
        sniff = SniffIpfBitmapHead(chunkHead);
    }
    if (sniff.verdict == IpfSniffVerdict::FileTooShort)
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
    DirectoryEntry *entries = load->directory.entries;
    uint8_t *spanBytes = load->scratch->sniffSpan;
    FileWindow span = MakeFileWindow(load->file, spanBytes, kSniffSpanSize);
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
            if (start < spanStart || stop > spanStart + kSniffSpanSize || start > spanEnd + kSniffGapLimit)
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
            const uint64_t available = delivered > offset ? delivered - offset : 0;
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
    for (uint32_t k = first; k < end; ++k) {
        if (load->namesCapacity - directory.namesSize < kEntryNameCapacity)
            return SPI_NO_MEMORY;  // beyond the pool's bound: cannot happen, and nothing is written
        char *name = directory.names + directory.namesSize;
        const uint32_t b = k - first;
        const StoredNameParts parts =
            FindNameParts(load->scratch->storedNames[b], load->scratch->storedLengths[b], load->lead);
        const uint32_t length = ComposeName(parts, load->scratch->isImage[b], name, kEntryNameCapacity, load->lead);
        const uint32_t padded = PaddedNameSize(length);
        for (uint32_t i = length; i < padded; ++i)
            name[i] = '\0';
        directory.entries[k].nameOffset = directory.namesSize;
        directory.namesSize += padded;
    }
    return AddPositionsToIndex(&directory.index, directory.entries, first, end) ? SPI_SUCCESS : SPI_NO_MEMORY;
}

// After an entry has failed: the walk still has the last word. The whole
// directory is walked before any entry is read, so a broken chain further on
// decides over everything an entry's reading found.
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
// room for: the file has changed since it was counted.
int32_t ReadDirectory(Load *load, bool *tooMany)
{
    LoadedDirectory &directory = load->directory;
    for (uint32_t first = 0;; first += kEntriesPerBatch) {
        int32_t failure = SPI_SUCCESS;
        WalkStep step = WalkStep::Entry;
        uint32_t k = first;
        for (; k < first + kEntriesPerBatch; ++k) {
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
            failure = ReadEntryHead(load, k, first);
            if (failure != SPI_SUCCESS)
                break;
        }
        // The entries before a failing one are sniffed first, and one of
        // them failing comes first.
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

// Loads a directory of at most entryCount entries.
int32_t LoadCounted(HANDLE file, uint32_t entryCount, LoadedDirectory *loaded, bool *tooMany)
{
    if (entryCount > kMostEntries)
        return SPI_NO_MEMORY;
    ScopedFixedBlock scratch;
    if (!scratch.Allocate(sizeof(LoaderScratch)))
        return SPI_NO_MEMORY;
    Load load{};
    load.file = file;
    load.scratch = scratch.Get<LoaderScratch>();
    load.lead = SystemLeadBytes();
    int32_t result = StartDirectoryWalk(file, load.scratch->directoryWindow, kDirectoryWindowSize, &load.walk);
    if (result != SPI_SUCCESS)
        return result;

    LoadedDirectory &directory = load.directory;
    load.entryCapacity = entryCount;
    load.namesCapacity = NamePoolSize(entryCount, load.walk.directoryEnd);
    directory.entries =
        static_cast<DirectoryEntry *>(GlobalAlloc(GMEM_FIXED, SIZE_T{entryCount} * sizeof(DirectoryEntry)));
    directory.names = static_cast<char *>(GlobalAlloc(GMEM_FIXED, load.namesCapacity));
    result = SPI_NO_MEMORY;
    if (directory.entries != nullptr && directory.names != nullptr && StartDirectoryIndex(entryCount, &directory.index))
        result = ReadDirectory(&load, tooMany);
    if (result != SPI_SUCCESS) {
        FreeLoadedDirectory(&directory);
        return result;
    }
    *loaded = directory;
    return SPI_SUCCESS;
}

}  // namespace

void FreeLoadedDirectory(LoadedDirectory *directory)
{
    if (directory->entries != nullptr)
        GlobalFree(directory->entries);
    if (directory->names != nullptr)
        GlobalFree(directory->names);
    if (directory->wideNames != nullptr)
        GlobalFree(directory->wideNames);
    if (directory->wideNameOffsets != nullptr)
        GlobalFree(directory->wideNameOffsets);
    FreeDirectoryIndex(&directory->index);
    *directory = LoadedDirectory{};
}

bool MakeWideNames(LoadedDirectory *directory)
{
    // A name of n bytes is at most n units: a padded name of b bytes needs
    // at most 2b bytes as units.
    const SIZE_T offsetsSize = (SIZE_T{directory->count} + 1) * sizeof(uint32_t);
    ScopedFixedBlock offsets;
    ScopedFixedBlock units;
    if (!offsets.Allocate(offsetsSize) || !units.Allocate(SIZE_T{directory->namesSize} * 2))
        return false;
    auto *unitOffsets = offsets.Get<uint32_t>();
    auto *out = units.Get<WCHAR>();
    uint32_t used = 0;
    for (uint32_t k = 0; k < directory->count; ++k) {
        unitOffsets[k] = used;
        // Whole words of zeros first: the conversion writes the name and its
        // NUL over them. Conversion of a name of at most 199 bytes into as
        // many units and a NUL has no failure; should it fail, the name is empty.
        const uint32_t room = EntryNameSpan(*directory, k);
        std::memset(out + used, 0, room * sizeof(WCHAR));
        const int converted = MultiByteToWideChar(CP_ACP, 0, EntryName(*directory, k), -1, out + used,
                                                  static_cast<int>(room));
        const uint32_t length = converted > 0 ? static_cast<uint32_t>(converted) - 1 : 0;
        if (converted <= 0)
            out[used] = 0;
        used += (length + 4) & ~uint32_t{3};  // the NUL, and the padding to a whole word
    }
    unitOffsets[directory->count] = used;
    directory->wideNameOffsets = static_cast<uint32_t *>(offsets.Release());
    directory->wideNames = static_cast<WCHAR *>(units.Release());
    return true;
}

int32_t LoadDirectory(ArchiveFile *file, LoadedDirectory *loaded)
{
    const HANDLE handle = file->Open();
    if (handle == INVALID_HANDLE_VALUE)
        return SPI_FILE_READ_ERROR;
    // The count of this call's recognition walk, or a walk of our own: the
    // entries' room is allocated before they are read.
    uint32_t entryCount = file->walkedEntryCount;
    bool countedHere = false;
    if (entryCount == 0) {
        const int32_t walked = WalkDirectory(handle, &entryCount);
        if (walked != SPI_SUCCESS)
            return walked;
        countedHere = true;
    }
    for (;;) {
        bool tooMany = false;
        const int32_t result = LoadCounted(handle, entryCount, loaded, &tooMany);
        if (!tooMany || countedHere)
            return result;
        // The file grew since the recognition walk: count again, once.
        const int32_t walked = WalkDirectory(handle, &entryCount);
        if (walked != SPI_SUCCESS)
            return walked;
        countedHere = true;
    }
}
