// Reading an archive's directory into the form the cache keeps: the entries
// with their positions and sizes, image entries told from plain ones by
// their first bytes, the names the host sees, and the index over them.
#pragma once

#include <cstdint>

#include "archive/archive_file.h"
#include "archive/directory_entry.h"
#include "archive/directory_index.h"
#include "archive/stored_directory.h"

// A directory read whole. Its blocks belong to whoever holds it, and go back
// with FreeLoadedDirectory.
struct LoadedDirectory {
    DirectoryEntry *entries;  // count entries, in directory order
    char *names;              // the name pool: namesSize bytes in use
    uint32_t count;
    uint32_t namesSize;
    DirectoryIndex index;
    // The names in UTF-16, made when a call of the wide form first needs
    // them (MakeWideNames): entry k's at wideNames + wideNameOffsets[k], the
    // end at wideNameOffsets[count], NUL-terminated and zero-padded to whole
    // 8-byte words.
    WCHAR *wideNames;
    uint32_t *wideNameOffsets;
};

// Frees every block of the directory and leaves it empty.
void FreeLoadedDirectory(LoadedDirectory *directory);

// The name the host sees for entry k, NUL-terminated and zero-padded to
// EntryNameSpan bytes.
inline const char *EntryName(const LoadedDirectory &directory, uint32_t k)
{
    return directory.names + directory.entries[k].nameOffset;
}
inline uint32_t EntryNameSpan(const LoadedDirectory &directory, uint32_t k)
{
    const uint32_t end = k + 1 < directory.count ? directory.entries[k + 1].nameOffset : directory.namesSize;
    return end - directory.entries[k].nameOffset;
}

inline NamePool<char> AnsiNames(const LoadedDirectory &directory)
{
    return AnsiNamePool(directory.entries, directory.names);
}
inline NamePool<WCHAR> WideNames(const LoadedDirectory &directory)
{
    return NamePool<WCHAR>{directory.wideNames, directory.wideNameOffsets, 1};
}

// Makes the UTF-16 names, each converted from the system's ANSI code page.
// False when their memory cannot be had.
bool MakeWideNames(LoadedDirectory *directory);

// Reads the directory of the archive file, walking it again whatever an
// earlier walk found, since the file may have changed. SPI_SUCCESS with the
// new directory in *loaded; otherwise the code of the first failure in the
// order of a walk of the whole directory followed by a read of each entry
// and its first bytes, and nothing is left allocated.
int32_t LoadDirectory(ArchiveFile *file, LoadedDirectory *loaded);
