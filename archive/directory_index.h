// Lookups in a cached directory without scanning it: hash tables of record
// indices by position, by exact name and by ASCII-folded name. Each keeps,
// for every key, the first record in directory order that has it, so a
// lookup finds what a scan from the front finds.
#pragma once

#include <cstdint>

#include "plugin/zelpine.h"

constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

enum DirectoryIndexTable : uint32_t { kByPosition, kByName, kByFoldedName, kIndexTables };

// A record's index with its key's hash, so that probing compares hashes and
// looks at a record only when they agree.
struct IndexSlot {
    uint32_t hash;
    uint32_t record;  // kNoEntry: a free slot
};

struct DirectoryIndex {
    IndexSlot *slots;   // kIndexTables tables of capacity slots
    uint32_t capacity;  // a power of two, at least twice the number of records
    // A table whose keys collide beyond reason (only a crafted archive does
    // that) is given up, and its lookups scan the records instead.
    bool usable[kIndexTables];
};

// The hash that places a position in its table (the slot is its low bits).
uint32_t IndexHashPosition(uint32_t position);

// Bytes of the one fixed block an index of entryCount records needs, or 0
// when that cannot be had in 32 bits.
uint32_t DirectoryIndexSize(uint32_t entryCount);

// An empty index in slots (DirectoryIndexSize(entryCount) bytes).
DirectoryIndex StartDirectoryIndex(IndexSlot *slots, uint32_t entryCount);

// Adds records [first, end), after every record before first.
void AddToDirectoryIndex(DirectoryIndex *index, const fileInfo *records, uint32_t first, uint32_t end);

// Both: the index of all entryCount records.
DirectoryIndex BuildDirectoryIndex(IndexSlot *slots, const fileInfo *records, uint32_t entryCount);

// The index of the first record at this position, or kNoEntry.
uint32_t IndexFindPosition(const DirectoryIndex &index, const fileInfo *records, uint32_t entryCount,
                           uint32_t position);

// The index of the first record whose filename equals name (ASCII letters
// folded when ignoreCase), or kNoEntry.
uint32_t IndexFindName(const DirectoryIndex &index, const fileInfo *records, uint32_t entryCount,
                       const char *name, bool ignoreCase);
