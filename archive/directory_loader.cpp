#include "archive/directory_loader.h"

#include <cstring>

#include "archive/archive_file.h"
#include "archive/directory_cache.h"
#include "archive/probe.h"
#include "image/byte_order.h"
#include "image/ipf_layout.h"
#include "platform/fixed_block.h"
#include "platform/platform.h"
#include "plugin/zelpine.h"

namespace {

constexpr char kMethod[8] = "ZelPine";
constexpr char kImageExtension[] = ".BMP";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Length of the character at text, which is not the NUL: 2 for a lead byte
// with its second byte, else 1. A lead byte before the NUL stands alone.
uint32_t CharacterLength(const char *text)
{
    return IsAnsiLeadByte(static_cast<uint8_t>(text[0])) && text[1] != '\0' ? 2 : 1;
}

// Copies whole characters of [from, to) into out, at most limit bytes, and a
// NUL. A lone lead byte (only possible before the name's NUL) is left out.
// Returns the bytes copied.
uint32_t CopyWholeCharacters(const char *from, const char *to, char *out, uint32_t limit)
{
    uint32_t copied = 0;
    while (from < to) {
        const bool lead = IsAnsiLeadByte(static_cast<uint8_t>(*from));
        const uint32_t length = lead && from + 1 < to ? 2 : 1;
        if (lead && length == 1)
            break;
        if (copied + length > limit)
            break;
        std::memcpy(out + copied, from, length);
        copied += length;
        from += length;
    }
    out[copied] = '\0';
    return copied;
}

// Whether the entry at dataOffset of dataSize bytes is an image, and the
// number of bytes the extraction will deliver for it. False when a move or a
// read fails: the load then fails.
bool SniffEntry(HANDLE file, uint32_t dataOffset, uint32_t dataSize, bool *isImage,
                uint32_t *deliveredSize)
{
    *isImage = false;
    *deliveredSize = dataSize;
    // An entry too small for the layout is plain, and none of it is read.
    if (dataSize <= kIpfSniffThreshold || dataSize < kIpfHeadSize)
        return true;

    uint8_t head[kIpfHeadSize];
    if (!SeekArchiveFile(file, dataOffset) ||
        !ReadArchiveFile(file, head, kIpfTagsBeforePalette))
        return false;
    if (!HasIpfFormatTags(head))
        return true;
    if (!ReadArchiveFile(file, head + kIpfTagsBeforePalette, kIpfHeadSize - kIpfTagsBeforePalette))
        return false;
    if (!HasIpfPaletteTag(head) || !IpfLayoutFits(head, dataSize))
        return true;

    // The chunk lies within the stored bytes, but those may claim to reach
    // past 4 GiB, where no file of 32-bit offsets has bytes.
    const uint64_t chunkPosition = uint64_t{dataOffset} + IpfBitmapChunkOffset(head);
    if (chunkPosition + kIpfBitmapHeadSize > uint64_t{0xFFFFFFFF} + 1)
        return false;
    uint8_t chunkHead[kIpfBitmapHeadSize];
    if (!SeekArchiveFile(file, static_cast<uint32_t>(chunkPosition)) ||
        !ReadArchiveFile(file, chunkHead, sizeof chunkHead))
        return false;
    if (!HasIpfBitmapTag(chunkHead))
        return true;
    *isImage = true;
    *deliveredSize = BitmapFileSize(LoadU16(chunkHead + kIpfBitmapWidthOffset),
                                    LoadU16(chunkHead + kIpfBitmapHeightOffset));
    return true;
}

// Reads directory entry k at entryStart and fills its record. The pending
// code follows the convention: a failed move or read is a read error, a name
// field the loader cannot hold is an unknown format.
int32_t LoadEntry(HANDLE file, uint64_t entryStart, fileInfo *record, uint32_t *entrySize)
{
    if (entryStart > 0xFFFFFFFF || !SeekArchiveFile(file, static_cast<uint32_t>(entryStart)))
        return SPI_FILE_READ_ERROR;
    uint8_t head[kEntryHeadSize];
    if (!ReadArchiveFile(file, head, sizeof head))
        return SPI_FILE_READ_ERROR;
    const uint32_t size = LoadU32(head);
    const uint32_t dataOffset = LoadU32(head + 4);
    const uint32_t dataSize = LoadU32(head + 8);
    if (size < kSmallestEntrySize || size > kLargestEntrySize)
        return SPI_UNKNOWN_FORMAT;

    char storedName[kNameFieldCapacity];
    const uint32_t nameFieldSize = size - kEntryHeadSize;
    if (!ReadArchiveFile(file, storedName, nameFieldSize))
        return SPI_FILE_READ_ERROR;
    if (std::memchr(storedName, '\0', nameFieldSize) == nullptr)
        return SPI_UNKNOWN_FORMAT;

    bool isImage = false;
    uint32_t deliveredSize = dataSize;
    if (!SniffEntry(file, dataOffset, dataSize, &isImage, &deliveredSize))
        return SPI_FILE_READ_ERROR;

    // Every byte of the record is defined: what the format does not give is zero.
    std::memset(record, 0, sizeof *record);
    std::memcpy(record->method, kMethod, sizeof record->method);
    record->position = dataOffset;
    record->compsize = dataSize;
    record->filesize = deliveredSize;
    ComposeEntryFileName(storedName, isImage, record->filename, sizeof record->filename);
    *entrySize = size;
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
    const char *scan = storedName;
    if (scan[0] != '\0' && scan[1] == ':')
        scan += 2;  // a drive letter and its colon

    const char *fileNamePart = scan;
    const char *lastDot = nullptr;
    while (*scan != '\0') {
        const uint32_t length = CharacterLength(scan);
        if (length == 1 && IsSeparator(*scan)) {
            fileNamePart = scan + 1;
            lastDot = nullptr;
        } else if (length == 1 && *scan == '.') {
            lastDot = scan;
        }
        scan += length;
    }
    const char *end = scan;
    const char *baseEnd = lastDot != nullptr ? lastDot : end;
    CopyWholeCharacters(fileNamePart, baseEnd, parts->baseName, kNamePartCapacity - 1);
    CopyWholeCharacters(baseEnd, end, parts->extension, kNamePartCapacity - 1);
}

void ComposeEntryFileName(const char *storedName, bool isImage, char *filename,
                          uint32_t filenameCapacity)
{
    EntryNameParts parts;
    SplitEntryName(storedName, &parts);
    const char *suffix = isImage ? kImageExtension : parts.extension;
    const uint32_t suffixLength = static_cast<uint32_t>(std::strlen(suffix));
    const uint32_t baseLength = static_cast<uint32_t>(std::strlen(parts.baseName));
    const uint32_t limit = filenameCapacity - 1;

    if (baseLength + suffixLength <= limit) {
        std::memcpy(filename, parts.baseName, baseLength);
        std::memcpy(filename + baseLength, suffix, suffixLength + 1);
        return;
    }
    if (suffixLength <= limit) {
        // Shorten the base name so that the extension survives.
        const uint32_t kept = CopyWholeCharacters(parts.baseName, parts.baseName + baseLength,
                                                  filename, limit - suffixLength);
        std::memcpy(filename + kept, suffix, suffixLength + 1);
        return;
    }
    // Only a stored extension can be this long: keep what fits of the whole name.
    char whole[2 * kNamePartCapacity];
    std::memcpy(whole, parts.baseName, baseLength);
    std::memcpy(whole + baseLength, suffix, suffixLength + 1);
    CopyWholeCharacters(whole, whole + baseLength + suffixLength, filename, limit);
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
    // a 32-bit size.
    const uint64_t arraySize = uint64_t{entryCount} * sizeof(fileInfo);
    ScopedFixedBlock records;
    if (arraySize + sizeof(fileInfo) > 0xFFFFFFFF || !records.Allocate(static_cast<SIZE_T>(arraySize)))
        return SPI_NO_MEMORY;

    ScopedArchiveFile file;
    if (!file.Open(path))
        return SPI_FILE_READ_ERROR;
    uint64_t entryStart = kDirectoryStart;
    for (uint32_t k = 0; k < entryCount; ++k) {
        uint32_t entrySize = 0;
        const int32_t result = LoadEntry(file.Get(), entryStart, records.Get<fileInfo>() + k, &entrySize);
        if (result != SPI_SUCCESS)
            return result;
        entryStart += entrySize;
    }

    // Commit: the old directory goes, the new one, its key and count come, together.
    if (directoryCache.entries != nullptr)
        GlobalFree(directoryCache.entries);
    directoryCache.entries = static_cast<fileInfo *>(records.Release());
    std::memcpy(directoryCache.archivePath, path, BoundedLength(path, kArchivePathCapacity) + 1);
    directoryCache.entryCount = entryCount;
    return SPI_SUCCESS;
}
