#include "archive/directory_cache.h"

#include <cstring>

#include "archive/directory_loader.h"
#include "archive/outgoing_block.h"
#include "base/result_codes.h"

CacheLock cacheLock;

namespace {

// Nothing cached, or the directory of the archive at archivePath.
struct CachedDirectory {
    bool holding;
    char archivePath[kArchivePathCapacity];
    LoadedDirectory directory;
};

CachedDirectory cache GUARDED_BY(cacheLock);

// The one place a directory is installed: the one it replaces is freed.
void InstallDirectory(const char *path, uint32_t pathLength, const LoadedDirectory &loaded) REQUIRES(cacheLock)
{
    FreeLoadedDirectory(&cache.directory);
    cache.directory = loaded;
    std::memcpy(cache.archivePath, path, pathLength + 1);
    cache.holding = true;
}

// Bytes before the NUL, or capacity when there is none within it.
uint32_t BoundedLength(const char *text, uint32_t capacity)
{
    const void *nul = std::memchr(text, '\0', capacity);
    return nul == nullptr ? capacity : static_cast<uint32_t>(static_cast<const char *>(nul) - text);
}

// Allocates, locks and fills the archive-info block under the lock; the
// caller settles the block after the lock is released.
int32_t FillArchiveInfo(ArchiveFile *file, const RecordForm &form, HGLOBAL *block) EXCLUDES(cacheLock)
{
    CacheLockHold hold;
    const int32_t loaded = EnsureDirectory(file);
    if (loaded != SPI_SUCCESS)
        return loaded;
    const uint32_t count = cache.directory.count;
    const uint64_t size = (uint64_t{count} + 1) * form.size;
    if (size > SIZE_T(-1))
        return SPI_NO_MEMORY;
    // Zero-filled: most of every record is zero, and so is the terminating
    // one. A large block comes zero from the system, and only the bytes
    // that are not zero are written.
    *block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(size));
    if (*block == nullptr)
        return SPI_NO_MEMORY;
    auto *records = static_cast<uint8_t *>(GlobalLock(*block));
    if (records == nullptr)
        return SPI_NO_MEMORY;
    form.fill(records, cache.directory, 0, count);
    return SPI_SUCCESS;
}

}  // namespace

void AttachDirectoryCache() NO_THREAD_SAFETY_ANALYSIS
{
    // No export runs before attach has returned.
    cache.holding = false;
    cache.archivePath[0] = '\0';
    cache.directory = LoadedDirectory{};
    InitializeCriticalSection(&cacheLock.section);
}

void DetachDirectoryCache() NO_THREAD_SAFETY_ANALYSIS
{
    // Nor after detach has begun: the lock is not taken.
    FreeLoadedDirectory(&cache.directory);
    cache.holding = false;
    DeleteCriticalSection(&cacheLock.section);
}

int32_t EnsureDirectory(ArchiveFile *file)
{
    const char *path = file->Path();
    if (path == nullptr)
        return SPI_FILE_READ_ERROR;  // as a path that cannot be opened
    if (cache.holding && lstrcmpA(cache.archivePath, path) == 0)
        return SPI_SUCCESS;
    // With nothing cached the empty path names no archive, and it has no
    // entries: the lookups find none, and no file is touched.
    if (!cache.holding && path[0] == '\0')
        return SPI_UNKNOWN_FORMAT;
    // The path becomes the key and must fit it; it is refused before the
    // file is touched.
    const uint32_t pathLength = BoundedLength(path, kArchivePathCapacity);
    if (pathLength >= kArchivePathCapacity)
        return SPI_FILE_READ_ERROR;
    LoadedDirectory loaded;
    const int32_t result = LoadDirectory(file, &loaded);
    if (result != SPI_SUCCESS)
        return result;
    InstallDirectory(path, pathLength, loaded);
    return SPI_SUCCESS;
}

int32_t FindEntryByPosition(uint32_t position, DirectoryEntry *entry)
{
    const LoadedDirectory &directory = cache.directory;
    const uint32_t found = IndexFindPosition(directory.index, directory.entries, directory.count, position);
    if (found == kNoEntry)
        return SPI_UNKNOWN_FORMAT;
    *entry = directory.entries[found];
    return SPI_SUCCESS;
}

int32_t FindEntryByName(ArchiveFile *file, const char *name, bool ignoreCase, const RecordForm &form, void *record)
{
    CacheLockHold hold;
    const int32_t loaded = EnsureDirectory(file);
    if (loaded != SPI_SUCCESS)
        return loaded;
    if (name == nullptr)
        return SPI_UNKNOWN_FORMAT;
    LoadedDirectory &directory = cache.directory;
    // The name table is made at the first lookup by name; without it, the
    // lookup scans and finds the same entry.
    if (directory.index.names == nullptr && !directory.index.namesGivenUp)
        BuildNameIndex(&directory.index, directory.entries, directory.names, directory.count);
    const uint32_t found =
        IndexFindName(directory.index, directory.entries, directory.names, directory.count, name, ignoreCase);
    if (found == kNoEntry)
        return SPI_UNKNOWN_FORMAT;
    std::memset(record, 0, form.size);
    form.fill(static_cast<uint8_t *>(record), directory, found, found + 1);
    return SPI_SUCCESS;
}

int32_t BuildArchiveInfo(ArchiveFile *file, const RecordForm &form, HGLOBAL *block)
{
    HGLOBAL info = nullptr;
    const int32_t result = FillArchiveInfo(file, form, &info);
    SettleOutgoingBlock(info, result, block);
    return result;
}
