// Reading an archive's directory into the form the cache keeps: the entries
// with their positions and sizes, image entries told from plain ones by
// their first bytes, the names the host sees, and the index over them.
#pragma once

#include <cstdint>

#include "archive/archive_file.h"
#include "archive/directory_entry.h"
#include "archive/directory_index.h"
#include "archive/file_window.h"
#include "archive/stored_directory.h"
#include "image/ipf_layout.h"
#include "platform/fixed_block.h"

// A listing hands the host every entry's record and a terminating one in
// one block, which must have a 32-bit size whatever the form: a directory of
// more entries than this, for the largest record the host may ask for, is
// refused for want of memory.
constexpr uint32_t MostEntriesListed(uint32_t largestRecordSize) { return 0xFFFFFFFFu / largestRecordSize - 1; }

// The largest record the exports hand out, the wide form's (plugin/records.h
// holds it to the record itself), and so the bound on a directory for every
// reader of one, the tools' among them.
#if defined(_WIN64)
constexpr uint32_t kLargestListedRecord = 848;
#else
constexpr uint32_t kLargestListedRecord = 828;
#endif
constexpr uint32_t kMostEntriesListed = MostEntriesListed(kLargestListedRecord);

// Of each entry that may be an image the loader reads this much of its start
// at once to tell: the tags, a full palette of 224 triples and the bitmap
// chunk's head (100 + 672 + 32 bytes) fit.
constexpr uint32_t kSniffPrefetch = 1024;

// The cold end of the sniff: *verdict, NeedsBitmapHead for the bytes read
// of the entry's start, replaced by the verdict of the bitmap chunk's head,
// read through a window like file's. Out of line: few entries need it.
bool SniffBitmapHeadOf(const FileWindow &file, uint32_t position, uint64_t requested, IpfSniff *verdict);

// The verdict on an entry from the bytes of its start that a read of
// requested bytes delivered (available of them, at head), the bitmap
// chunk's head read from the file (through a window like file's) when they
// do not reach it. False when the file does not hold what the test needs:
// the directory is then refused. Inline, since the loader sniffs every
// entry that may be an image in its hot loop.
inline bool SniffEntryStart(const FileWindow &file, uint32_t position, uint32_t storedSize, const uint8_t *head,
                            uint32_t available, uint64_t requested, IpfSniff *verdict)
{
    *verdict = SniffIpfHead(head, available, storedSize);
    if (verdict->verdict == IpfSniffVerdict::NeedsBitmapHead)
        return SniffBitmapHeadOf(file, position, requested, verdict);
    return verdict->verdict != IpfSniffVerdict::FileTooShort;
}

// A directory read whole, with the blocks it owns: move-only, and its blocks
// go with it. What the lookups add later (the UTF-16 names, the name tables)
// is made through its members, by whoever holds it.
struct LoadedDirectory {
    FixedArray<DirectoryEntry> entries;  // count entries, in directory order
    FixedArray<char> names;              // the name pool: namesSize bytes in use
    uint32_t count = 0;
    uint32_t namesSize = 0;
    DirectoryIndex index;
    // The names in UTF-16, once MakeWideNames has made them: entry k's at
    // wideNameOffsets[k], the end at wideNameOffsets[count], NUL-terminated
    // and zero-padded to whole 8-byte words.
    FixedArray<WCHAR> wideNames;
    FixedArray<uint32_t> wideNameOffsets;

    // The name the host sees for entry k, NUL-terminated and zero-padded to
    // NameSpan(k) bytes; and its UTF-16 form, padded to WideNameSpan(k) units.
    const char *Name(uint32_t k) const { return names.Get() + entries[k].nameOffset; }
    uint32_t NameSpan(uint32_t k) const
    {
        const uint32_t end = k + 1 < count ? entries[k + 1].nameOffset : namesSize;
        return end - entries[k].nameOffset;
    }
    const WCHAR *WideName(uint32_t k) const { return wideNames.Get() + wideNameOffsets[k]; }
    uint32_t WideNameSpan(uint32_t k) const { return wideNameOffsets[k + 1] - wideNameOffsets[k]; }

    // Makes the UTF-16 names, each converted from the system's ANSI code
    // page, unless they are made. False when their memory cannot be had.
    bool MakeWideNames();

    // The first entry in directory order at this position, or with this name
    // (ASCII letters folded when ignoreCase), or kNoEntry. A lookup by name
    // builds its form's name table first when it can; one by the UTF-16 name
    // needs MakeWideNames to have made them.
    uint32_t FindPosition(uint32_t position) const;
    uint32_t FindName(const char *name, bool ignoreCase);
    uint32_t FindWideName(const WCHAR *name, bool ignoreCase);
};

struct DirectoryLoad {
    int32_t result;
    LoadedDirectory directory;  // empty unless the result is SPI_SUCCESS
};

// Reads the directory of the archive file, walking it again whatever an
// earlier walk found, since the file may have changed; a directory of more
// than mostEntries entries is SPI_NO_MEMORY. SPI_SUCCESS and the directory,
// or the code of the first failure in the order of a walk of the whole
// directory followed by a read of each entry and its first bytes.
DirectoryLoad LoadDirectory(ArchiveFile *file, uint32_t mostEntries);
