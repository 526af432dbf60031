// Lookups in a cached directory without scanning it. Each finds what a scan
// from the front finds: the first record in directory order with the key.
//
// By name: one hash table by ASCII-folded name holds the first record of
// every folded name, and the records that share a folded name are chained
// in directory order, so an exact lookup follows the chain from there.
// By position: while positions never fall in directory order, as a packer
// writes them, the array itself is sorted and a binary search finds the
// first record at a position; once they fall, a hash table of the first
// record at every position takes over.
#pragma once

#include <cstdint>

#include "plugin/zelpine.h"

constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

// The first and last record of one folded name, with its hash, so that
// probing compares hashes and looks at a record only when they agree.
struct NameSlot {
    uint32_t hash;
    uint32_t first;  // kNoEntry: a free slot
    uint32_t last;
};

// The first record at one position, with its hash.
struct PositionSlot {
    uint32_t hash;
    uint32_t first;  // kNoEntry: a free slot
};

struct DirectoryIndex {
    void *block;                   // the one fixed block that holds the tables
    NameSlot *names;               // capacity slots
    uint32_t *nextWithFoldedName;  // per record: the next record of its folded name, or kNoEntry
    PositionSlot *positions;       // capacity slots, in use once positions fall
    uint32_t capacity;             // a power of two, at least twice the number of records
    bool positionsRise;            // so far no record lies before the one ahead of it
    // A table whose keys collide beyond reason (only a crafted archive does
    // that) is given up, and its lookups scan the records instead.
    bool namesUsable;
    bool positionsUsable;
};

// The hash that places a position in its table (the slot is its low bits).
uint32_t IndexHashPosition(uint32_t position);

// The hash that places a name in its table: of a name field as a record's,
// zero after the name, with ASCII letters folded.
uint32_t IndexHashFoldedName(const char *field);

// Bytes of the one fixed block an index of entryCount records needs, or 0
// when that cannot be had in 32 bits.
uint32_t DirectoryIndexSize(uint32_t entryCount);

// An empty index in block (DirectoryIndexSize(entryCount) bytes).
DirectoryIndex StartDirectoryIndex(void *block, uint32_t entryCount);

// Adds records [first, end), after every record before first. Their
// filename fields are zero after the name's NUL, as the loader makes them.
void AddToDirectoryIndex(DirectoryIndex *index, const fileInfo *records, uint32_t first, uint32_t end);

// Both: the index of all entryCount records.
DirectoryIndex BuildDirectoryIndex(void *block, const fileInfo *records, uint32_t entryCount);

// The index of the first record at this position, or kNoEntry.
uint32_t IndexFindPosition(const DirectoryIndex &index, const fileInfo *records, uint32_t entryCount,
                           uint32_t position);

// The index of the first record whose filename equals name (ASCII letters
// folded when ignoreCase), or kNoEntry.
uint32_t IndexFindName(const DirectoryIndex &index, const fileInfo *records, uint32_t entryCount,
                       const char *name, bool ignoreCase);
