// Reading an archive's directory into the records the cache holds.
#pragma once

#include <cstdint>

#include "archive/entry_name.h"
#include "platform/platform.h"

// A directory entry: entry size, data offset, data size, then a name field
// that holds the stored name and its NUL.
constexpr uint32_t kEntryHeadSize = 12;
constexpr uint32_t kNameFieldCapacity = 260;
constexpr uint32_t kSmallestEntrySize = kEntryHeadSize + 1;
constexpr uint32_t kLargestEntrySize = kEntryHeadSize + kNameFieldCapacity;

// Reads the directory of the archive at path and, when every entry has been
// read, installs it in the cache with path as its key. The caller holds
// cacheLock. On failure the cache is as it was.
//
// A listing passes archiveInfo: the loader then also copies the records,
// batch by batch while they are still in the processor's cache, into the
// block the host is to receive (every record and a zero record, movable),
// and hands it over locked through *archiveInfo on success. Made this early
// the block may not be had, the old directory being still alive; the load
// goes on without it, *archiveInfo stays null, and the caller makes the
// block once the load is done, as it does for a cached directory.
int32_t LoadDirectory(const char *path, HGLOBAL *archiveInfo = nullptr);
