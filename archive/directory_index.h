// Lookups in a loaded directory without scanning it. Each finds what a scan
// from the front finds: the first entry in directory order with the key.
//
// By name: one hash table by ASCII-folded name holds the first entry of
// every folded name, and the entries that share a folded name are chained
// in directory order, so an exact lookup follows the chain from there. It is
// built at the first lookup by name, so that a listing does not pay for it.
// By position: while positions never fall in directory order, as a packer
// writes them, the entries themselves are sorted and a binary search finds
// the first entry at a position; once they fall, a hash table of the first
// entry at every position takes over.
#pragma once

#include <cstdint>

#include "archive/directory_entry.h"

constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

// The first and last entry of one folded name, with its hash, so that
// probing compares hashes and looks at a name only when they agree.
struct NameSlot {
    uint32_t hash;
    uint32_t first;  // kNoEntry: a free slot
    uint32_t last;
};

// The first entry at one position, with its hash.
struct PositionSlot {
    uint32_t hash;
    uint32_t first;  // kNoEntry: a free slot
};

struct DirectoryIndex {
    NameSlot *names;               // capacity slots, and behind them:
    uint32_t *nextWithFoldedName;  // per entry: the next entry of its folded name, or kNoEntry
    PositionSlot *positions;       // capacity slots, only once positions fall
    uint32_t capacity;             // a power of two, at least twice the number of entries
    bool positionsRise;            // so far no entry lies before the one ahead of it
    // A table whose keys collide beyond reason (only a crafted archive does
    // that) is given up, and its lookups scan the entries instead.
    bool namesGivenUp;
    bool positionsUsable;
};

// The hash that places a position in its table (the slot is its low bits).
uint32_t IndexHashPosition(uint32_t position);

// The hash that places a name in its table: of a name padded as in the
// pool, with ASCII letters folded.
uint32_t IndexHashFoldedName(const char *paddedName);

// An empty index for up to entryCount entries; nothing is allocated yet.
// False when its tables could not have a 32-bit size.
bool StartDirectoryIndex(uint32_t entryCount, DirectoryIndex *index);

// Adds the positions of entries [first, end), after every entry before
// first. False when the position table is needed and cannot be had.
bool AddPositionsToIndex(DirectoryIndex *index, const DirectoryEntry *entries, uint32_t first, uint32_t end);

// Builds the name table over all entryCount entries, whose names are in the
// pool. False when it cannot be had now; lookups by name scan meanwhile.
bool BuildNameIndex(DirectoryIndex *index, const DirectoryEntry *entries, const char *names, uint32_t entryCount);

// Frees the index's tables; it is then empty.
void FreeDirectoryIndex(DirectoryIndex *index);

// The first of entryCount entries at this position, or kNoEntry.
uint32_t IndexFindPosition(const DirectoryIndex &index, const DirectoryEntry *entries, uint32_t entryCount,
                           uint32_t position);

// The first of entryCount entries whose name equals name (ASCII letters
// folded when ignoreCase), or kNoEntry. Without a name table, by a scan.
uint32_t IndexFindName(const DirectoryIndex &index, const DirectoryEntry *entries, const char *names,
                       uint32_t entryCount, const char *name, bool ignoreCase);
