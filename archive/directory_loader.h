// Reading an archive's directory into the records the cache holds.
#pragma once

#include <cstdint>

// A directory entry: entry size, data offset, data size, then a name field
// that holds the stored name and its NUL.
constexpr uint32_t kEntryHeadSize = 12;
constexpr uint32_t kNameFieldCapacity = 260;
constexpr uint32_t kSmallestEntrySize = kEntryHeadSize + 1;
constexpr uint32_t kLargestEntrySize = kEntryHeadSize + kNameFieldCapacity;

// Base name and extension each hold at most this many bytes and a NUL.
constexpr uint32_t kNamePartCapacity = 256;

struct EntryNameParts {
    char baseName[kNamePartCapacity];
    char extension[kNamePartCapacity];  // empty, or from the last dot on
    uint32_t baseLength;
    uint32_t extensionLength;
};

// Drops a drive ("C:") and the directory part of a stored name, and splits
// the file-name part at its last dot. The two bytes of a character of the
// ANSI code page are never taken for a separator or a dot.
void SplitEntryName(const char *storedName, EntryNameParts *parts);

// The name the host sees, from a NUL-terminated stored name: the file-name
// part, with ".BMP" for its extension when the entry is an image. Cut at a
// whole character to fit filenameCapacity bytes with the NUL, the extension
// kept where it fits.
void ComposeEntryFileName(const char *storedName, bool isImage, char *filename,
                          uint32_t filenameCapacity);

// Reads the directory of the archive at path and, when every entry has been
// read, installs it in the cache with path as its key. The caller holds
// cacheLock. On failure the cache is as it was.
int32_t LoadDirectory(const char *path);
