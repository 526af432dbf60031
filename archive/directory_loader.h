// Reading an archive's directory into the records the cache holds.
#pragma once

#include <cstdint>

#include "archive/entry_name.h"

// A directory entry: entry size, data offset, data size, then a name field
// that holds the stored name and its NUL.
constexpr uint32_t kEntryHeadSize = 12;
constexpr uint32_t kNameFieldCapacity = 260;
constexpr uint32_t kSmallestEntrySize = kEntryHeadSize + 1;
constexpr uint32_t kLargestEntrySize = kEntryHeadSize + kNameFieldCapacity;

// Reads the directory of the archive at path and, when every entry has been
// read, installs it in the cache with path as its key. The caller holds
// cacheLock. On failure the cache is as it was.
int32_t LoadDirectory(const char *path);
