#include "archive/directory_loader.h"

#include <cstring>

#include "archive/archive_file.h"
#include "archive/directory_cache.h"
#include "archive/directory_index.h"
#include "archive/file_window.h"
#include "archive/probe.h"
#include "image/byte_order.h"
#include "image/ipf_layout.h"
#include "platform/fixed_block.h"
#include "platform/platform.h"
#include "plugin/zelpine.h"

namespace {

constexpr char kMethod[8] = "ZelPine";
constexpr char kImageExtension[] = ".BMP";
constexpr uint32_t kImageExtensionLength = sizeof kImageExtension - 1;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Length of the character at text, which is not the NUL: 2 for a lead byte
// with its second byte, else 1. A lead byte before the NUL stands alone.
uint32_t CharacterLength(const char *text, const bool *leadBytes)
{
    return leadBytes[static_cast<uint8_t>(text[0])] && text[1] != '\0' ? 2 : 1;
}

// Copies whole characters of [from, to) into out, at most limit bytes, and a
// NUL. A lone lead byte (only possible before the name's NUL) is left out.
// Returns the bytes copied.
uint32_t CopyWholeCharacters(const char *from, const char *to, char *out, uint32_t limit,
                             const bool *leadBytes)
{
    uint32_t copied = 0;
    while (from < to) {
        const bool lead = leadBytes[static_cast<uint8_t>(*from)];
        const uint32_t length = lead && from + 1 < to ? 2 : 1;
        if ((lead && length == 1) || copied + length > limit)
            break;
        out[copied] = from[0];
        if (length == 2)
            out[copied + 1] = from[1];
        copied += length;
        from += length;
    }
    out[copied] = '\0';
    return copied;
}

// Whether the code page has lead bytes at all; a single-byte one has none.
bool HasLeadBytes(const bool *leadBytes)
{
    for (int byte = 0x80; byte < 0x100; ++byte)
        if (leadBytes[byte])
            return true;
    return false;
}

void SplitWith(const char *storedName, EntryNameParts *parts, const bool *leadBytes, bool anyLeadBytes)
{
    const char *scan = storedName;
    if (scan[0] != '\0' && scan[1] == ':')
        scan += 2;  // a drive letter and its colon

    const char *fileNamePart = scan;
    const char *lastDot = nullptr;
    const char *end;
    if (!anyLeadBytes) {
        // Every byte is a character: look back from the end.
        end = scan + std::strlen(scan);
        for (const char *p = end; p > scan; --p) {
            if (IsSeparator(p[-1])) {
                fileNamePart = p;
                break;
            }
            if (p[-1] == '.' && lastDot == nullptr)
                lastDot = p - 1;
        }
    } else {
        // A separator or dot may be the second byte of a character: go forward.
        while (*scan != '\0') {
            const uint32_t length = CharacterLength(scan, leadBytes);
            if (length == 1 && IsSeparator(*scan)) {
                fileNamePart = scan + 1;
                lastDot = nullptr;
            } else if (length == 1 && *scan == '.') {
                lastDot = scan;
            }
            scan += length;
        }
        end = scan;
    }
    const char *baseEnd = lastDot != nullptr ? lastDot : end;
    parts->baseLength =
        CopyWholeCharacters(fileNamePart, baseEnd, parts->baseName, kNamePartCapacity - 1, leadBytes);
    parts->extensionLength =
        CopyWholeCharacters(baseEnd, end, parts->extension, kNamePartCapacity - 1, leadBytes);
}

// The base name and the suffix, cut at a whole character to fit
// filenameCapacity bytes with the NUL, the suffix kept where it fits.
void ComposeFromParts(const EntryNameParts &parts, const char *suffix, uint32_t suffixLength,
                      char *filename, uint32_t filenameCapacity, const bool *leadBytes)
{
    const uint32_t baseLength = parts.baseLength;
    const uint32_t limit = filenameCapacity - 1;

    if (baseLength + suffixLength <= limit) {
        std::memcpy(filename, parts.baseName, baseLength);
        std::memcpy(filename + baseLength, suffix, suffixLength + 1);
        return;
    }
    if (suffixLength <= limit) {
        const uint32_t kept = CopyWholeCharacters(parts.baseName, parts.baseName + baseLength, filename,
                                                  limit - suffixLength, leadBytes);
        std::memcpy(filename + kept, suffix, suffixLength + 1);
        return;
    }
    // Only a stored extension can be this long: keep what fits of the whole name.
    char whole[2 * kNamePartCapacity];
    std::memcpy(whole, parts.baseName, baseLength);
    std::memcpy(whole + baseLength, suffix, suffixLength + 1);
    CopyWholeCharacters(whole, whole + baseLength + suffixLength, filename, limit, leadBytes);
}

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
// Records read and sniffed together: some hundred kilobytes, which stay in
// the processor's cache between the two.
constexpr uint32_t kEntriesPerBatch = 512;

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

// Settles a sniffed record: an image takes the BMP size and the name kept
// for it in its path field; every record ends with an empty path.
void SettleRecord(fileInfo *record, bool isImage, uint32_t deliveredSize)
{
    if (isImage) {
        record->filesize = deliveredSize;
        std::memcpy(record->filename, record->path, sizeof record->filename);
    }
    std::memset(record->path, 0, sizeof record->path);
}

// Classifies one entry from the bytes of its start that the file delivered
// (available of them at head), reading the bitmap chunk's head separately when
// the span did not reach it. False when the file does not hold what the
// classification needs: the load then fails.
bool SniffFromHead(HANDLE file, fileInfo *record, const uint8_t *head, uint64_t available,
                   uint64_t requested)
{
    if (available < kIpfTagsBeforePalette)
        return false;
    if (!HasIpfFormatTags(head)) {
        SettleRecord(record, false, 0);
        return true;
    }
    if (available < kIpfHeadSize)
        return false;
    if (!HasIpfPaletteTag(head) || !IpfLayoutFits(head, record->compsize)) {
        SettleRecord(record, false, 0);
        return true;
    }
    const uint64_t chunk = IpfBitmapChunkOffset(head);
    uint8_t chunkHead[kIpfBitmapHeadSize];
    if (chunk + kIpfBitmapHeadSize <= available) {
        std::memcpy(chunkHead, head + chunk, sizeof chunkHead);
    } else if (chunk + kIpfBitmapHeadSize <= requested) {
        return false;  // the file ended inside the span
    } else {
        uint8_t buffer[kIpfBitmapHeadSize];
        FileWindow window = MakeFileWindow(file, buffer, sizeof buffer);
        const uint8_t *bytes = FileWindowBytes(&window, uint64_t{record->position} + chunk, sizeof chunkHead);
        if (bytes == nullptr)
            return false;
        std::memcpy(chunkHead, bytes, sizeof chunkHead);
    }
    const bool isImage = HasIpfBitmapTag(chunkHead);
    SettleRecord(record, isImage,
                 BitmapFileSize(LoadU16(chunkHead + kIpfBitmapWidthOffset),
                                LoadU16(chunkHead + kIpfBitmapHeightOffset)));
    return true;
}

// Sniffs records [0, count): the starts of neighbouring entries are read
// together, one span at a time, in directory order. False when the file
// does not hold what one of them needs.
bool SniffEntries(HANDLE file, uint8_t *spanBuffer, fileInfo *records, uint32_t count)
{
    FileWindow span = MakeFileWindow(file, spanBuffer, kSniffSpanSize);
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
            if (!SniffFromHead(file, &records[k], spanBuffer + offset, available, requested - offset))
                return false;
        }
    }
    return true;
}

// Fills a record, zero-filled from its allocation, from its directory
// entry. The name an image would have is kept in the path field until the
// sniff has decided.
void FillRecord(fileInfo *record, uint32_t dataOffset, uint32_t dataSize, const char *storedName,
                const bool *leadBytes, bool anyLeadBytes)
{
    std::memcpy(record->method, kMethod, sizeof record->method);
    record->position = dataOffset;
    record->compsize = dataSize;
    record->filesize = dataSize;
    EntryNameParts parts;
    SplitWith(storedName, &parts, leadBytes, anyLeadBytes);
    ComposeFromParts(parts, parts.extension, parts.extensionLength, record->filename,
                     sizeof record->filename, leadBytes);
    if (MaySniff(*record))
        ComposeFromParts(parts, kImageExtension, kImageExtensionLength, record->path, sizeof record->path,
                         leadBytes);
}

// Reads directory entries [first, end) into records, in order, from
// *entryStart on, up to the first that fails. *entriesRead tells how many
// records are filled before the failure.
int32_t ReadEntries(FileWindow *directory, fileInfo *records, uint32_t first, uint32_t end,
                    uint64_t *entryStart, uint32_t *entriesRead)
{
    const bool *leadBytes = AnsiLeadByteTable();
    const bool anyLeadBytes = HasLeadBytes(leadBytes);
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
        FillRecord(&records[k], dataOffset, dataSize, nameField, leadBytes, anyLeadBytes);
        *entryStart += size;
    }
    *entriesRead = end;
    return SPI_SUCCESS;
}

// Reads the directory, sniffs its entries and indexes them, a batch at a
// time so that the records are still in the cache for each step. Read entry
// by entry, the load fails at the first entry that fails, and each entry's
// sniff comes before the next entry: so the entries read before a failing
// one are sniffed, and a failing sniff among them decides.
int32_t ReadAndSniffEntries(HANDLE file, uint8_t *scratch, fileInfo *records, uint32_t entryCount,
                            DirectoryIndex *index)
{
    FileWindow directory = MakeFileWindow(file, scratch, kDirectoryWindowSize);
    uint8_t *spanBuffer = scratch + kDirectoryWindowSize;
    uint64_t entryStart = kDirectoryStart;
    for (uint32_t first = 0; first < entryCount; first += kEntriesPerBatch) {
        const uint32_t end = entryCount - first > kEntriesPerBatch ? first + kEntriesPerBatch : entryCount;
        uint32_t entriesRead = first;
        const int32_t result = ReadEntries(&directory, records, first, end, &entryStart, &entriesRead);
        if (!SniffEntries(file, spanBuffer, records + first, entriesRead - first))
            return SPI_FILE_READ_ERROR;
        if (result != SPI_SUCCESS)
            return result;
        AddToDirectoryIndex(index, records, first, end);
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

void SplitEntryName(const char *storedName, EntryNameParts *parts)
{
    const bool *leadBytes = AnsiLeadByteTable();
    SplitWith(storedName, parts, leadBytes, HasLeadBytes(leadBytes));
}

void ComposeEntryFileName(const char *storedName, bool isImage, char *filename,
                          uint32_t filenameCapacity)
{
    const bool *leadBytes = AnsiLeadByteTable();
    EntryNameParts parts;
    SplitWith(storedName, &parts, leadBytes, HasLeadBytes(leadBytes));
    if (isImage)
        ComposeFromParts(parts, kImageExtension, kImageExtensionLength, filename, filenameCapacity, leadBytes);
    else
        ComposeFromParts(parts, parts.extension, parts.extensionLength, filename, filenameCapacity, leadBytes);
}

int32_t LoadDirectory(const char *path)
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
    // a 32-bit size; so must the index. The array is zero-filled: every byte
    // of every record is defined, and most of them are zero.
    const uint64_t arraySize = uint64_t{entryCount} * sizeof(fileInfo);
    const uint32_t indexSize = DirectoryIndexSize(entryCount);
    ScopedFixedBlock records;
    ScopedFixedBlock index;
    ScopedFixedBlock scratch;
    if (arraySize + sizeof(fileInfo) > 0xFFFFFFFF || indexSize == 0 ||
        !records.Allocate(static_cast<SIZE_T>(arraySize), GMEM_FIXED | GMEM_ZEROINIT) ||
        !index.Allocate(indexSize) ||
        !scratch.Allocate(kDirectoryWindowSize + kSniffSpanSize))
        return SPI_NO_MEMORY;

    ScopedArchiveFile file;
    if (!file.Open(path))
        return SPI_FILE_READ_ERROR;
    DirectoryIndex lookups = StartDirectoryIndex(index.Get<IndexSlot>(), entryCount);
    const int32_t read =
        ReadAndSniffEntries(file.Get(), scratch.Get(), records.Get<fileInfo>(), entryCount, &lookups);
    if (read != SPI_SUCCESS)
        return read;

    // Commit: the old directory and its index go, the new ones, the key and
    // the count come, together.
    if (directoryCache.entries != nullptr)
        GlobalFree(directoryCache.entries);
    if (directoryCache.index.slots != nullptr)
        GlobalFree(directoryCache.index.slots);
    directoryCache.entries = static_cast<fileInfo *>(records.Release());
    directoryCache.index = lookups;
    index.Release();
    std::memcpy(directoryCache.archivePath, path, BoundedLength(path, kArchivePathCapacity) + 1);
    directoryCache.entryCount = entryCount;
    return SPI_SUCCESS;
}
