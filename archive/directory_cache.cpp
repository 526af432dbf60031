#include "archive/directory_cache.h"

#include <cstring>
#include <utility>

#include "archive/directory_loader.h"
#include "archive/outgoing_block.h"
#include "base/result_codes.h"

CacheLock cacheLock;

namespace {

// The cache key: the path exactly as the caller passed it, in its form. An
// ANSI path and a wide one never name the same key.
struct ArchiveKey {
    bool wide;
    uint32_t length;  // characters before the NUL
    char ansi[kArchivePathCapacity];
    WCHAR units[kArchivePathCapacity];
};

// Nothing cached, or the directory of the archive at key.
struct CachedDirectory {
    bool holding;
    ArchiveKey key;
    LoadedDirectory directory;
    uint32_t mostEntries;  // of a directory: set at attach
};

CachedDirectory cache GUARDED_BY(cacheLock);

// Characters before the NUL, or capacity when there is none within it.
template <typename Char>
uint32_t BoundedLength(const Char *text, uint32_t capacity)
{
    uint32_t length = 0;
    while (length < capacity && text[length] != 0)
        ++length;
    return length;
}

// Keys compare exactly, byte by byte or unit by unit. (The system's string
// comparison is no test of equal paths: it takes "ss" and "\xDF", or a soft
// hyphen and nothing, for equal in code page 1252, and would hand out the
// directory of another file.)
bool HoldsKeyOf(const ArchivePath &path, uint32_t length) REQUIRES(cacheLock)
{
    if (!cache.holding || cache.key.wide != (path.wide != nullptr) || cache.key.length != length)
        return false;
    if (path.wide != nullptr)
        return std::memcmp(cache.key.units, path.wide, length * sizeof(WCHAR)) == 0;
    return std::memcmp(cache.key.ansi, path.ansi, length) == 0;
}

// The one place a directory is installed: the one it replaces goes.
void InstallDirectory(const ArchivePath &path, uint32_t length, LoadedDirectory &&loaded) REQUIRES(cacheLock)
{
    cache.directory = std::move(loaded);
    cache.key.wide = path.wide != nullptr;
    cache.key.length = length;
    if (path.wide != nullptr)
        std::memcpy(cache.key.units, path.wide, (length + 1) * sizeof(WCHAR));
    else
        std::memcpy(cache.key.ansi, path.ansi, length + 1);
    cache.holding = true;
}

// EnsureDirectory, and then the names in UTF-16 made too when the call
// needs them.
int32_t EnsureDirectoryWith(ArchiveFile *file, bool wideNames) REQUIRES(cacheLock)
{
    const int32_t loaded = EnsureDirectory(file);
    if (loaded != SPI_SUCCESS)
        return loaded;
    return !wideNames || cache.directory.MakeWideNames() ? SPI_SUCCESS : SPI_NO_MEMORY;
}

// Allocates, locks and fills the archive-info block under the lock; the
// caller settles the block after the lock is released.
int32_t FillArchiveInfo(ArchiveFile *file, const RecordForm &form, HGLOBAL *block) EXCLUDES(cacheLock)
{
    CacheLockHold hold;
    const int32_t ensured = EnsureDirectoryWith(file, form.wideNames);
    if (ensured != SPI_SUCCESS)
        return ensured;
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

// The record of the entry found, or SPI_UNKNOWN_FORMAT for none.
int32_t FillFoundRecord(uint32_t found, const RecordForm &form, void *record) REQUIRES(cacheLock)
{
    if (found == kNoEntry)
        return SPI_UNKNOWN_FORMAT;
    std::memset(record, 0, form.size);
    form.fill(static_cast<uint8_t *>(record), cache.directory, found, found + 1);
    return SPI_SUCCESS;
}

}  // namespace

void AttachDirectoryCache(uint32_t largestRecordSize) NO_THREAD_SAFETY_ANALYSIS
{
    // No export runs before attach has returned.
    cache.holding = false;
    cache.key = ArchiveKey{};
    cache.directory = LoadedDirectory{};
    cache.mostEntries = MostEntriesListed(largestRecordSize);
    InitializeCriticalSection(&cacheLock.section);
}

void DetachDirectoryCache() NO_THREAD_SAFETY_ANALYSIS
{
    // Nor after detach has begun: the lock is not taken.
    cache.directory = LoadedDirectory{};
    cache.holding = false;
    DeleteCriticalSection(&cacheLock.section);
}

int32_t EnsureDirectory(ArchiveFile *file)
{
    const ArchivePath &path = file->Path();
    if (path.ansi == nullptr && path.wide == nullptr)
        return SPI_FILE_READ_ERROR;  // as a path that cannot be opened
    // The path becomes the key and must fit it; a longer one is refused
    // before the file is touched.
    const uint32_t length = path.wide != nullptr ? BoundedLength(path.wide, kArchivePathCapacity)
                                                 : BoundedLength(path.ansi, kArchivePathCapacity);
    if (HoldsKeyOf(path, length))
        return SPI_SUCCESS;
    // With nothing cached the empty path names no archive, and it has no
    // entries: the lookups find none, and no file is touched.
    if (!cache.holding && length == 0)
        return SPI_UNKNOWN_FORMAT;
    if (length >= kArchivePathCapacity)
        return SPI_FILE_READ_ERROR;
    DirectoryLoad load = LoadDirectory(file, cache.mostEntries);
    if (load.result != SPI_SUCCESS)
        return load.result;
    InstallDirectory(path, length, std::move(load.directory));
    return SPI_SUCCESS;
}

int32_t FindEntryByPosition(uint32_t position, DirectoryEntry *entry)
{
    const uint32_t found = cache.directory.FindPosition(position);
    if (found == kNoEntry)
        return SPI_UNKNOWN_FORMAT;
    *entry = cache.directory.entries[found];
    return SPI_SUCCESS;
}

int32_t FindEntryByName(ArchiveFile *file, const char *name, bool ignoreCase, const RecordForm &form, void *record)
{
    CacheLockHold hold;
    const int32_t ensured = EnsureDirectoryWith(file, form.wideNames);
    if (ensured != SPI_SUCCESS)
        return ensured;
    return FillFoundRecord(cache.directory.FindName(name, ignoreCase), form, record);
}

int32_t FindEntryByWideName(ArchiveFile *file, const WCHAR *name, bool ignoreCase, const RecordForm &form,
                            void *record)
{
    CacheLockHold hold;
    const int32_t ensured = EnsureDirectoryWith(file, true);
    if (ensured != SPI_SUCCESS)
        return ensured;
    return FillFoundRecord(cache.directory.FindWideName(name, ignoreCase), form, record);
}

int32_t BuildArchiveInfo(ArchiveFile *file, const RecordForm &form, HGLOBAL *block)
{
    HGLOBAL info = nullptr;
    const int32_t result = FillArchiveInfo(file, form, &info);
    SettleOutgoingBlock(info, result, block);
    return result;
}
