#include "archive/directory_cache.h"

#include <cstring>

#include "archive/directory_loader.h"
#include "archive/outgoing_block.h"
#include "plugin/zelpine.h"

DirectoryCache directoryCache;

namespace {

// Allocates, locks and fills the archive-info block under the lock; the
// caller settles the block after the lock is released.
int32_t FillArchiveInfo(const char *path, HGLOBAL *block)
{
    CacheLockHold hold;
    HGLOBAL filledByLoad = nullptr;
    const int32_t loaded = EnsureDirectory(path, &filledByLoad);
    if (loaded != SPI_SUCCESS)
        return loaded;
    if (filledByLoad != nullptr) {
        *block = filledByLoad;
        return SPI_SUCCESS;
    }
    if (directoryCache.entries == nullptr)
        return SPI_UNKNOWN_FORMAT;  // nothing cached: no records to hand out

    // A cached directory, or a load that could not make the block: made now,
    // with the old directory gone. Every byte is written here, so the block
    // need not be zero-filled first.
    const SIZE_T recordsSize = SIZE_T{directoryCache.entryCount} * sizeof(fileInfo);
    *block = GlobalAlloc(GMEM_MOVEABLE, recordsSize + sizeof(fileInfo));
    if (*block == nullptr)
        return SPI_NO_MEMORY;
    auto *bytes = static_cast<uint8_t *>(GlobalLock(*block));
    if (bytes == nullptr)
        return SPI_NO_MEMORY;
    std::memcpy(bytes, directoryCache.entries, recordsSize);
    std::memset(bytes + recordsSize, 0, sizeof(fileInfo));  // the terminating record
    return SPI_SUCCESS;
}

}  // namespace

void AttachDirectoryCache()
{
    directoryCache.archivePath[0] = '\0';
    directoryCache.entries = nullptr;
    directoryCache.entryCount = 0;
    directoryCache.index = DirectoryIndex{};
    InitializeCriticalSection(&directoryCache.cacheLock);
}

void DetachDirectoryCache()
{
    if (directoryCache.entries != nullptr)
        GlobalFree(directoryCache.entries);
    if (directoryCache.index.block != nullptr)
        GlobalFree(directoryCache.index.block);
    directoryCache.entries = nullptr;
    directoryCache.index = DirectoryIndex{};
    DeleteCriticalSection(&directoryCache.cacheLock);
}

int32_t EnsureDirectory(const char *path, HGLOBAL *archiveInfo)
{
    if (path != nullptr && lstrcmpA(directoryCache.archivePath, path) == 0)
        return SPI_SUCCESS;
    return LoadDirectory(path, archiveInfo);
}

int32_t FindEntryByName(const char *path, const char *name, uint32_t flag, fileInfo *record)
{
    const bool ignoreCase = (flag & SPI_FLAG_IGNORE_CASE) != 0;
    CacheLockHold hold;
    const int32_t loaded = EnsureDirectory(path);
    if (loaded != SPI_SUCCESS)
        return loaded;
    if (name == nullptr || directoryCache.entries == nullptr)
        return SPI_UNKNOWN_FORMAT;
    const uint32_t found = IndexFindName(directoryCache.index, directoryCache.entries,
                                         directoryCache.entryCount, name, ignoreCase);
    if (found == kNoEntry)
        return SPI_UNKNOWN_FORMAT;
    std::memcpy(record, &directoryCache.entries[found], sizeof *record);
    return SPI_SUCCESS;
}

int32_t FindEntryByPosition(uint32_t position, uint32_t *index)
{
    if (directoryCache.entries == nullptr)
        return SPI_UNKNOWN_FORMAT;
    const uint32_t found = IndexFindPosition(directoryCache.index, directoryCache.entries,
                                             directoryCache.entryCount, position);
    if (found == kNoEntry)
        return SPI_UNKNOWN_FORMAT;
    *index = found;
    return SPI_SUCCESS;
}

int32_t BuildArchiveInfo(const char *path, HGLOBAL *block)
{
    HGLOBAL info = nullptr;
    const int32_t result = FillArchiveInfo(path, &info);
    SettleOutgoingBlock(info, result, block);
    return result;
}
