// The one process-wide cache: the directory of the archive loaded last,
// keyed by its path exactly as the caller wrote it, guarded by one lock.
// Its contents are private to directory_cache.cpp; the host's records are
// made from them at the boundary, in whatever form the caller asks for.
#pragma once

#include <cstdint>

#include "archive/archive_file.h"
#include "archive/directory_entry.h"
#include "archive/directory_loader.h"
#include "base/thread_annotations.h"
#include "platform/platform.h"

// 263 characters and the NUL.
constexpr uint32_t kArchivePathCapacity = 264;

// The lock that serialises everything that reads or replaces the cache.
struct CAPABILITY("mutex") CacheLock {
    CRITICAL_SECTION section;
};
extern CacheLock cacheLock;

// Holds cacheLock for as long as it lives.
class SCOPED_CAPABILITY CacheLockHold {
public:
    CacheLockHold() ACQUIRE(cacheLock) { EnterCriticalSection(&cacheLock.section); }
    ~CacheLockHold() RELEASE() { LeaveCriticalSection(&cacheLock.section); }
    CacheLockHold(const CacheLockHold &) = delete;
    CacheLockHold &operator=(const CacheLockHold &) = delete;
};

// Module attach and detach handling: an empty cache and its lock; the
// directory freed and the lock deleted. They run while no export can run.
// largestRecordSize is the largest record a host may ask for (the
// boundary's), which bounds the entries of a directory.
void AttachDirectoryCache(uint32_t largestRecordSize);
void DetachDirectoryCache();

// Makes the cache hold the directory of the archive the file was opened
// by, loading it (through the file) when the cache holds another path.
int32_t EnsureDirectory(ArchiveFile *file) REQUIRES(cacheLock);

// The host's records of entries: their size, and how the records of entries
// [first, end) of a directory are filled in, one after another, into memory
// that is all zero: only the bytes that are not zero are written.
struct RecordForm {
    uint32_t size;
    void (*fill)(uint8_t *records, const LoadedDirectory &directory, uint32_t first, uint32_t end);
    bool wideNames;  // the records take the names in UTF-16: they are made first
};

// The first cached entry at this position. SPI_UNKNOWN_FORMAT when there is
// none. The caller has ensured the directory under the same hold of the lock.
int32_t FindEntryByPosition(uint32_t position, DirectoryEntry *entry) REQUIRES(cacheLock);

// Fills *record (form.size bytes, written on success only) with the record
// of the first entry whose name matches name, exactly or with ASCII letters
// in either case. Takes cacheLock.
int32_t FindEntryByName(ArchiveFile *file, const char *name, bool ignoreCase, const RecordForm &form,
                        void *record) EXCLUDES(cacheLock);
// The same by the name in UTF-16, compared with the names in UTF-16, only
// the units U+0041 to U+005A folded when ignoreCase.
int32_t FindEntryByWideName(ArchiveFile *file, const WCHAR *name, bool ignoreCase, const RecordForm &form,
                            void *record) EXCLUDES(cacheLock);

// A new movable block of the records of every cached entry in directory
// order and one zero record, unlocked, for the host; *block is written on
// success only. Takes cacheLock.
int32_t BuildArchiveInfo(ArchiveFile *file, const RecordForm &form, HGLOBAL *block) EXCLUDES(cacheLock);
