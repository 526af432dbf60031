// Recognising an archive by its directory: an unbroken chain of entries from
// offset 4 that ends exactly at the directory's stated end, with the file
// going on behind it.
#pragma once

#include <cstdint>

#include "archive/archive_file.h"
#include "archive/file_window.h"
#include "base/byte_order.h"
#include "base/result_codes.h"

// The directory follows its u32 length.
constexpr uint32_t kDirectoryStart = 4;

// A walk along the chain of directory entries, reading through a window.
// Ends are computed in 64 bits: a directory length or entry size that would
// wrap 32-bit arithmetic runs past the directory end instead of leading the
// walk back to an entry already seen, so every walk ends.
struct DirectoryWalk {
    FileWindow window;
    uint32_t fileSize;
    uint64_t directoryEnd;
    uint64_t entryStart;  // of the entry the last step reached
    uint32_t entrySize;
    uint32_t count;       // entries reached so far
};

enum class WalkStep { Entry, End, Failed };

// Reads the directory's length: SPI_SUCCESS, or SPI_UNKNOWN_FORMAT or
// SPI_FILE_READ_ERROR for a file that cannot be such an archive.
int32_t StartDirectoryWalk(HANDLE file, uint8_t *buffer, uint32_t capacity, DirectoryWalk *walk);

// The same start through a window already made, over a file of fileSize
// bytes (as GetFileSize gives it: the low 32 bits).
int32_t StartWalkThrough(FileWindow window, uint32_t fileSize, DirectoryWalk *walk);

// Entry: the walk has reached one more entry (entryStart, entrySize), whose
// 4 size bytes it has read. End: the chain ended exactly at the directory end
// with the entry before. Failed: *failure says why.
inline WalkStep NextDirectoryEntry(DirectoryWalk *walk, int32_t *failure)
{
    // The first entry starts at offset 4 even when the directory is empty.
    const uint64_t start = walk->count == 0 ? kDirectoryStart : walk->entryStart + walk->entrySize;
    if (walk->count != 0 && start == walk->directoryEnd)
        return WalkStep::End;
    const uint8_t *sizeBytes = FileWindowBytes(&walk->window, start, 4);
    if (sizeBytes == nullptr) {
        *failure = SPI_FILE_READ_ERROR;
        return WalkStep::Failed;
    }
    const uint32_t size = LoadU32(sizeBytes);
    if (size == 0 || start + size > walk->directoryEnd) {
        *failure = SPI_UNKNOWN_FORMAT;
        return WalkStep::Failed;
    }
    walk->entryStart = start;
    walk->entrySize = size;
    ++walk->count;
    return WalkStep::Entry;
}

// Walks the directory of the file. SPI_SUCCESS when it is an archive of this
// kind, and then *entryCount (when not null) receives the number of entries
// and file->walked what the walk found; SPI_UNKNOWN_FORMAT when its
// structure is not; SPI_FILE_READ_ERROR when it cannot be opened or read far
// enough to decide. Takes no lock.
int32_t ProbeArchive(ArchiveFile *file, uint32_t *entryCount);

// The same walk of a file already open; *shape is written on success.
int32_t WalkDirectory(HANDLE file, DirectoryShape *shape);
