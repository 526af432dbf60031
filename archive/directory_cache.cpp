#include "archive/directory_cache.h"

#include <cstring>

#include "archive/directory_loader.h"
#include "archive/outgoing_block.h"
#include "plugin/zelpine.h"

DirectoryCache directoryCache;

namespace {

uint8_t UpperAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }
uint8_t LowerAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

// Record filenames are NUL-terminated within their field (the loader makes
// them so); name is the host's NUL-terminated string.
bool NamesMatch(const char *recordName, const char *name, bool ignoreCase)
{
    const auto *a = reinterpret_cast<const uint8_t *>(recordName);
    const auto *b = reinterpret_cast<const uint8_t *>(name);
    if (!ignoreCase)
        return std::strcmp(recordName, name) == 0;
    for (;; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
        if (*a == 0)
            return true;
    }
}

// Allocates, locks and fills the archive-info block under the lock; the
// caller settles the block after the lock is released.
int32_t FillArchiveInfo(const char *path, HGLOBAL *block)
{
    CacheLockHold hold;
    const int32_t loaded = EnsureDirectory(path);
    if (loaded != SPI_SUCCESS)
        return loaded;
    if (directoryCache.entries == nullptr)
        return SPI_UNKNOWN_FORMAT;  // nothing cached: no records to hand out

    const SIZE_T recordsSize = SIZE_T{directoryCache.entryCount} * sizeof(fileInfo);
    *block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, recordsSize + sizeof(fileInfo));
    if (*block == nullptr)
        return SPI_NO_MEMORY;
    auto *bytes = static_cast<uint8_t *>(GlobalLock(*block));
    if (bytes == nullptr)
        return SPI_NO_MEMORY;
    std::memcpy(bytes, directoryCache.entries, recordsSize);
    bytes[recordsSize] = 0;  // the terminating record; the rest is zero from the allocation
    return SPI_SUCCESS;
}

}  // namespace

void AttachDirectoryCache()
{
    directoryCache.archivePath[0] = '\0';
    directoryCache.entries = nullptr;
    directoryCache.entryCount = 0;
    InitializeCriticalSection(&directoryCache.cacheLock);
}

void DetachDirectoryCache()
{
    if (directoryCache.entries != nullptr)
        GlobalFree(directoryCache.entries);
    directoryCache.entries = nullptr;
    DeleteCriticalSection(&directoryCache.cacheLock);
}

int32_t EnsureDirectory(const char *path)
{
    if (path != nullptr && lstrcmpA(directoryCache.archivePath, path) == 0)
        return SPI_SUCCESS;
    return LoadDirectory(path);
}

int32_t FindEntryByName(const char *path, const char *name, uint32_t flag, fileInfo *record)
{
    const bool ignoreCase = (flag & SPI_FLAG_IGNORE_CASE) != 0;
    CacheLockHold hold;
    const int32_t loaded = EnsureDirectory(path);
    if (loaded != SPI_SUCCESS)
        return loaded;
    if (name == nullptr)
        return SPI_UNKNOWN_FORMAT;

    const uint8_t first = static_cast<uint8_t>(ignoreCase ? UpperAscii(static_cast<uint8_t>(name[0]))
                                                          : static_cast<uint8_t>(name[0]));
    for (uint32_t i = 0; i < directoryCache.entryCount; ++i) {
        const fileInfo &entry = directoryCache.entries[i];
        const auto entryFirst = static_cast<uint8_t>(entry.filename[0]);
        if ((ignoreCase ? UpperAscii(entryFirst) : entryFirst) != first)
            continue;
        if (NamesMatch(entry.filename, name, ignoreCase)) {
            std::memcpy(record, &entry, sizeof entry);
            return SPI_SUCCESS;
        }
    }
    return SPI_UNKNOWN_FORMAT;
}

int32_t FindEntryByPosition(uint32_t position, uint32_t *index)
{
    for (uint32_t i = 0; i < directoryCache.entryCount; ++i) {
        if (directoryCache.entries[i].position == position) {
            *index = i;
            return SPI_SUCCESS;
        }
    }
    return SPI_UNKNOWN_FORMAT;
}

int32_t BuildArchiveInfo(const char *path, HGLOBAL *block)
{
    HGLOBAL info = nullptr;
    const int32_t result = FillArchiveInfo(path, &info);
    SettleOutgoingBlock(info, result, block);
    return result;
}
