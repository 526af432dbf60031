// The one process-wide cache: the directory of the archive read last, keyed
// by its path exactly as the caller wrote it, guarded by one lock.
#pragma once

#include <cstdint>

#include "archive/directory_index.h"
#include "platform/platform.h"
#include "plugin/zelpine.h"

// 263 characters and the NUL.
constexpr uint32_t kArchivePathCapacity = 264;

struct DirectoryCache {
    fileInfo *entries;  // fixed block of entryCount records; null before the first load
    uint32_t entryCount;
    char archivePath[kArchivePathCapacity];  // the empty string: nothing cached
    DirectoryIndex index;  // lookups in entries; installed and freed with them
    CRITICAL_SECTION cacheLock;
};

extern DirectoryCache directoryCache;

// Module attach and detach handling.
void AttachDirectoryCache();
void DetachDirectoryCache();

// Makes the cache hold the directory of the archive at path, loading it when
// the cache holds another path. The caller holds cacheLock. A listing passes
// archiveInfo, for the host's block that a load may make (see LoadDirectory).
int32_t EnsureDirectory(const char *path, HGLOBAL *archiveInfo = nullptr);

// Copies the first record whose filename matches name (bit 7 of flag: ASCII
// case-insensitive) into *record. Takes cacheLock.
int32_t FindEntryByName(const char *path, const char *name, uint32_t flag, fileInfo *record);

// The index of the first cached record at this position. The caller holds
// cacheLock and has ensured the directory under the same hold.
int32_t FindEntryByPosition(uint32_t position, uint32_t *index);

// A new movable block of every cached record and one zero record, unlocked,
// for the host. *block is written on success only. Takes cacheLock.
int32_t BuildArchiveInfo(const char *path, HGLOBAL *block);

// Holds cacheLock for as long as it lives.
class CacheLockHold {
public:
    CacheLockHold() { EnterCriticalSection(&directoryCache.cacheLock); }
    ~CacheLockHold() { LeaveCriticalSection(&directoryCache.cacheLock); }
    CacheLockHold(const CacheLockHold &) = delete;
    CacheLockHold &operator=(const CacheLockHold &) = delete;
};
