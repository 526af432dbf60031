#include "archive/directory_loader.h"

#include <cstring>

#include "archive/archive_file.h"
#include "archive/directory_cache.h"
#include "archive/directory_index.h"
#include "archive/entry_name.h"
#include "archive/file_window.h"
#include "archive/probe.h"
#include "base/byte_order.h"
#include "image/ipf_layout.h"
#include "platform/fixed_block.h"
#include "platform/platform.h"
#include "plugin/zelpine.h"

namespace {

constexpr char kMethod[8] = "ZelPine";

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
// Records read, sniffed and indexed together: some hundred kilobytes, which
// stay in the processor's cache from one step to the next.
constexpr uint32_t kEntriesPerBatch = 512;

// The loader's scratch: the two windows, and the stored names of a batch,
// kept until the sniff has said which entries are images.
struct LoaderScratch {
    uint8_t directoryWindow[kDirectoryWindowSize];
    uint8_t sniffSpan[kSniffSpanSize];
    char storedNames[kEntriesPerBatch][kNameFieldCapacity];
};

// Only an entry that can hold the whole fixed layout (the first 100 bytes,
// the triples and the bitmap chunk's head) may be an image; smaller ones are
// plain and none of their bytes are read.
bool MaySniff(const fileInfo &record)
{
    return record.compsize > kIpfSniffThreshold && record.compsize >= kIpfHeadSize;
}

uint32_t SniffLength(const fileInfo &record)
{
    return record.compsize < kSniffPrefetch ? record.compsize : kSniffPrefetch;
}

// What the sniff found out about one entry.
struct SniffResult {
    bool isImage;
    uint32_t bitmapFileSize;
};

// Classifies one entry from the bytes of its start that the file delivered
// (available of them at head, of requested asked for), reading the bitmap
// chunk's head separately when the span did not reach it. False when the
// file does not hold what the classification needs: the load then fails.
bool SniffFromHead(HANDLE file, const fileInfo &record, const uint8_t *head, uint64_t available,
                   uint64_t requested, SniffResult *result)
{
    *result = SniffResult{false, 0};
    if (available < kIpfTagsBeforePalette)
        return false;
    if (!HasIpfFormatTags(head))
        return true;
    if (available < kIpfHeadSize)
        return false;
    if (!HasIpfPaletteTag(head) || !IpfLayoutFits(head, record.compsize))
        return true;
    const uint64_t chunk = IpfBitmapChunkOffset(head);
    uint8_t chunkHead[kIpfBitmapHeadSize];
    if (chunk + kIpfBitmapHeadSize <= available) {
        std::memcpy(chunkHead, head + chunk, sizeof chunkHead);
    } else if (chunk + kIpfBitmapHeadSize <= requested) {
        return false;  // the file ended inside the span
    } else {
        uint8_t buffer[kIpfBitmapHeadSize];
        FileWindow window = MakeFileWindow(file, buffer, sizeof buffer);
        const uint8_t *bytes = FileWindowBytes(&window, uint64_t{record.position} + chunk, sizeof chunkHead);
        if (bytes == nullptr)
            return false;
        std::memcpy(chunkHead, bytes, sizeof chunkHead);
    }
    if (HasIpfBitmapTag(chunkHead))
        *result = SniffResult{true, BitmapFileSize(LoadU16(chunkHead + kIpfBitmapWidthOffset),
                                                   LoadU16(chunkHead + kIpfBitmapHeightOffset))};
    return true;
}

// Makes a record an image entry's: the BMP's size, and its name.
void MakeImageRecord(fileInfo *record, uint32_t bitmapFileSize, const char *storedName, const LeadBytes &lead)
{
    record->filesize = bitmapFileSize;
    // The field stays zero after the name, as the index needs it.
    const size_t plainLength = std::strlen(record->filename);
    ComposeName(FindNameParts(storedName, lead), true, record->filename, sizeof record->filename, lead);
    const size_t imageLength = std::strlen(record->filename);
    if (plainLength > imageLength)
        std::memset(record->filename + imageLength, 0, plainLength - imageLength);
}

// Sniffs records [0, count) of a batch: the starts of neighbouring entries
// are read together, one span at a time, in directory order. False when the
// file does not hold what one of them needs.
bool SniffEntries(HANDLE file, LoaderScratch *scratch, fileInfo *records, uint32_t count, const LeadBytes &lead)
{
    FileWindow span = MakeFileWindow(file, scratch->sniffSpan, kSniffSpanSize);
    uint32_t k = 0;
    while (k < count) {
        if (!MaySniff(records[k])) {
            ++k;
            continue;
        }
        // Gather the following entries whose starts lie a little further on.
        const uint64_t spanStart = records[k].position;
        uint64_t spanEnd = spanStart + SniffLength(records[k]);
        uint32_t last = k + 1;
        for (uint32_t j = k + 1; j < count; ++j) {
            if (!MaySniff(records[j]))
                continue;
            const uint64_t start = records[j].position;
            const uint64_t end = start + SniffLength(records[j]);
            if (start < spanStart || end > spanStart + kSniffSpanSize || start > spanEnd + kSniffGapLimit)
                break;
            if (end > spanEnd)
                spanEnd = end;
            last = j + 1;
        }
        const uint64_t requested = spanEnd - spanStart;
        const uint32_t delivered = FileWindowFill(&span, spanStart, static_cast<uint32_t>(requested));
        for (; k < last; ++k) {
            if (!MaySniff(records[k]))
                continue;
            const uint64_t offset = records[k].position - spanStart;
            const uint64_t available = delivered > offset ? delivered - offset : 0;
            SniffResult found;
            if (!SniffFromHead(file, records[k], scratch->sniffSpan + offset, available, requested - offset,
                               &found))
                return false;
            if (found.isImage)
                MakeImageRecord(&records[k], found.bitmapFileSize, scratch->storedNames[k], lead);
        }
    }
    return true;
}

// Fills a record, zeroed with its batch, from its directory
// entry, as a plain entry; the sniff may make it an image entry's.
void FillRecord(fileInfo *record, uint32_t dataOffset, uint32_t dataSize, const char *storedName,
                const LeadBytes &lead)
{
    std::memcpy(record->method, kMethod, sizeof record->method);
    record->position = dataOffset;
    record->compsize = dataSize;
    record->filesize = dataSize;
    ComposeName(FindNameParts(storedName, lead), false, record->filename, sizeof record->filename, lead);
}

// Reads directory entries [first, end) into records, in order, from
// *entryStart on, up to the first that fails. *entriesRead tells how many
// records are filled before the failure. The stored names of those that may
// be images are kept in the scratch.
int32_t ReadEntries(FileWindow *directory, LoaderScratch *scratch, fileInfo *records, uint32_t first,
                    uint32_t end, uint64_t *entryStart, uint32_t *entriesRead, const LeadBytes &lead)
{
    for (uint32_t k = first; k < end; ++k) {
        *entriesRead = k;
        const uint8_t *head = FileWindowBytes(directory, *entryStart, kEntryHeadSize);
        if (head == nullptr)
            return SPI_FILE_READ_ERROR;
        const uint32_t size = LoadU32(head);
        const uint32_t dataOffset = LoadU32(head + 4);
        const uint32_t dataSize = LoadU32(head + 8);
        if (size < kSmallestEntrySize || size > kLargestEntrySize)
            return SPI_UNKNOWN_FORMAT;
        const uint32_t nameFieldSize = size - kEntryHeadSize;
        const char *nameField = reinterpret_cast<const char *>(
            FileWindowBytes(directory, *entryStart + kEntryHeadSize, nameFieldSize));
        if (nameField == nullptr)
            return SPI_FILE_READ_ERROR;
        if (std::memchr(nameField, '\0', nameFieldSize) == nullptr)
            return SPI_UNKNOWN_FORMAT;
        fileInfo *record = &records[k];
        FillRecord(record, dataOffset, dataSize, nameField, lead);
        if (MaySniff(*record))
            std::memcpy(scratch->storedNames[k - first], nameField, nameFieldSize);
        *entryStart += size;
    }
    *entriesRead = end;
    return SPI_SUCCESS;
}

// The host's copy of the records, made during the load: a movable block,
// locked while it is filled, freed unless it is handed over.
class ArchiveInfoCopy {
public:
    ArchiveInfoCopy() = default;
    ~ArchiveInfoCopy()
    {
        if (block_ != nullptr) {
            GlobalUnlock(block_);
            GlobalFree(block_);
        }
    }
    ArchiveInfoCopy(const ArchiveInfoCopy &) = delete;
    ArchiveInfoCopy &operator=(const ArchiveInfoCopy &) = delete;

    // Room for recordsSize bytes of records and a zero record; without it
    // the copy is simply not made.
    void Allocate(SIZE_T recordsSize)
    {
        block_ = GlobalAlloc(GMEM_MOVEABLE, recordsSize + sizeof(fileInfo));
        if (block_ == nullptr)
            return;
        bytes_ = static_cast<uint8_t *>(GlobalLock(block_));
        if (bytes_ == nullptr) {
            GlobalFree(block_);
            block_ = nullptr;
        }
    }
    void CopyRecords(const fileInfo *records, uint32_t first, uint32_t end)
    {
        if (bytes_ != nullptr)
            std::memcpy(bytes_ + size_t{first} * sizeof(fileInfo), records + first,
                        size_t{end - first} * sizeof(fileInfo));
    }
    // Ends the copy with its zero record and gives the locked block up.
    HGLOBAL Finish(uint32_t entryCount)
    {
        if (bytes_ != nullptr)
            std::memset(bytes_ + size_t{entryCount} * sizeof(fileInfo), 0, sizeof(fileInfo));
        HGLOBAL block = block_;
        block_ = nullptr;
        bytes_ = nullptr;
        return block;
    }

private:
    HGLOBAL block_ = nullptr;
    uint8_t *bytes_ = nullptr;
};

// Reads the directory, sniffs its entries and indexes them, a batch at a
// time so that the records are still in the cache for each step, the copy
// for the host included. Read entry by entry, the load fails at the first
// entry that fails, and each entry's sniff comes before the next entry: so
// the entries read before a failing one are sniffed, and a failing sniff
// among them decides.
int32_t ReadAndSniffEntries(HANDLE file, LoaderScratch *scratch, fileInfo *records, uint32_t entryCount,
                            DirectoryIndex *index, ArchiveInfoCopy *copy)
{
    const LeadBytes lead = SystemLeadBytes();
    FileWindow directory = MakeFileWindow(file, scratch->directoryWindow, kDirectoryWindowSize);
    uint64_t entryStart = kDirectoryStart;
    for (uint32_t first = 0; first < entryCount; first += kEntriesPerBatch) {
        const uint32_t end = entryCount - first > kEntriesPerBatch ? first + kEntriesPerBatch : entryCount;
        uint32_t entriesRead = first;
        // Zeroed here rather than at allocation, so that the batch's records
        // are written while they stay in the cache: every byte of every
        // record is defined, and most of them are zero.
        std::memset(records + first, 0, size_t{end - first} * sizeof(fileInfo));
        const int32_t result =
            ReadEntries(&directory, scratch, records, first, end, &entryStart, &entriesRead, lead);
        if (!SniffEntries(file, scratch, records + first, entriesRead - first, lead))
            return SPI_FILE_READ_ERROR;
        if (result != SPI_SUCCESS)
            return result;
        AddToDirectoryIndex(index, records, first, end);
        copy->CopyRecords(records, first, end);
    }
    return SPI_SUCCESS;
}

// Bytes before the NUL, or capacity when there is none within it.
uint32_t BoundedLength(const char *text, uint32_t capacity)
{
    const void *nul = std::memchr(text, '\0', capacity);
    return nul == nullptr ? capacity : static_cast<uint32_t>(static_cast<const char *>(nul) - text);
}

}  // namespace

int32_t LoadDirectory(const char *path, HGLOBAL *archiveInfo)
{
    // The path becomes the cache key and must fit it; it is refused before
    // the file is touched.
    if (path == nullptr || BoundedLength(path, kArchivePathCapacity) >= kArchivePathCapacity)
        return SPI_FILE_READ_ERROR;

    uint32_t entryCount = 0;
    const int32_t walk = ProbeArchive(path, &entryCount);
    if (walk != SPI_SUCCESS)
        return walk;

    // The array, and the host's copy with its terminating record, must fit
    // a 32-bit size; so must the index.
    const uint64_t arraySize = uint64_t{entryCount} * sizeof(fileInfo);
    const uint32_t indexSize = DirectoryIndexSize(entryCount);
    ScopedFixedBlock records;
    ScopedFixedBlock index;
    ScopedFixedBlock scratch;
    if (arraySize + sizeof(fileInfo) > 0xFFFFFFFF || indexSize == 0 ||
        !records.Allocate(static_cast<SIZE_T>(arraySize), GMEM_FIXED) ||
        !index.Allocate(indexSize) ||
        !scratch.Allocate(sizeof(LoaderScratch)))
        return SPI_NO_MEMORY;

    ArchiveInfoCopy copy;
    if (archiveInfo != nullptr)
        copy.Allocate(static_cast<SIZE_T>(arraySize));

    ScopedArchiveFile file;
    if (!file.Open(path))
        return SPI_FILE_READ_ERROR;
    DirectoryIndex lookups = StartDirectoryIndex(index.Get(), entryCount);
    const int32_t read = ReadAndSniffEntries(file.Get(), scratch.Get<LoaderScratch>(), records.Get<fileInfo>(),
                                             entryCount, &lookups, &copy);
    if (read != SPI_SUCCESS)
        return read;

    // Commit: the old directory and its index go, the new ones, the key and
    // the count come, together.
    if (directoryCache.entries != nullptr)
        GlobalFree(directoryCache.entries);
    if (directoryCache.index.block != nullptr)
        GlobalFree(directoryCache.index.block);
    directoryCache.entries = static_cast<fileInfo *>(records.Release());
    directoryCache.index = lookups;
    index.Release();
    std::memcpy(directoryCache.archivePath, path, BoundedLength(path, kArchivePathCapacity) + 1);
    directoryCache.entryCount = entryCount;
    if (archiveInfo != nullptr)
        *archiveInfo = copy.Finish(entryCount);
    return SPI_SUCCESS;
}
