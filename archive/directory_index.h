// Lookups in a loaded directory without scanning it. Each finds what a scan
// from the front finds: the first entry in directory order with the key.
//
// By name: a hash table by ASCII-folded name holds the first entry of every
// folded name, and the entries that share a folded name are chained in
// directory order, so an exact lookup follows the chain from there. There is
// one table for the names the ANSI form sees and one for their UTF-16 form,
// each built at the first lookup that needs it, so that a listing does not
// pay for them.
// By position: while positions never fall in directory order, as a packer
// writes them, the entries themselves are sorted and a binary search finds
// the first entry at a position; once they fall, a hash table of the first
// entry at every position takes over.
#pragma once

#include <cstdint>

#include "archive/directory_entry.h"
#include "platform/fixed_block.h"
#include "platform/platform.h"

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

// The table of one form of the names, in one block: capacity slots, and
// behind them per entry the next entry of its folded name (or kNoEntry).
struct NameTable {
    ScopedFixedBlock block;  // empty until built
    // A table whose keys collide beyond reason (only a crafted archive does
    // that) is given up, and its lookups scan the entries instead.
    bool givenUp = false;

    NameSlot *Slots() const { return block.Get<NameSlot>(); }
    uint32_t *Next(uint32_t capacity) const { return reinterpret_cast<uint32_t *>(Slots() + capacity); }
};

// Owns its tables: move-only, and they go with it.
struct DirectoryIndex {
    NameTable names;                   // of the ANSI names
    NameTable wideNames;               // of the UTF-16 names
    FixedArray<PositionSlot> positions;  // capacity slots, only once positions fall
    uint32_t capacity = 0;             // a power of two, at least twice the number of entries
    bool positionsRise = true;         // so far no entry lies before the one ahead of it
    bool positionsUsable = true;
};

// Where the names of one form lie: entry k's is at units + offsets[k],
// NUL-terminated and padded with zeros to whole 8-byte words.
template <typename Unit>
struct NamePool {
    const Unit *units;
    const uint32_t *offsets;  // for the ANSI names, the entries' nameOffset
    uint32_t stride;          // between offsets, in uint32_t: 4 in the entries, 1 in an array
    const Unit *NameOf(uint32_t k) const { return units + offsets[size_t{k} * stride]; }
};

inline NamePool<char> AnsiNamePool(const DirectoryEntry *entries, const char *names)
{
    return NamePool<char>{names, &entries->nameOffset, sizeof(DirectoryEntry) / sizeof(uint32_t)};
}

// The hash that places a position in its table (the slot is its low bits).
uint32_t IndexHashPosition(uint32_t position);

// The hashes that place a name in its table: of a name padded as in its
// pool, with ASCII letters folded.
uint32_t IndexHashFoldedName(const char *paddedName);
uint32_t IndexHashFoldedWideName(const WCHAR *paddedName);

// An empty index for up to entryCount entries (what *index held is freed);
// nothing is allocated yet. False when its tables could not have a 32-bit size.
bool StartDirectoryIndex(uint32_t entryCount, DirectoryIndex *index);

// Adds the positions of entries [first, end), after every entry before
// first. False when the position table is needed and cannot be had.
bool AddPositionsToIndex(DirectoryIndex *index, const DirectoryEntry *entries, uint32_t first, uint32_t end);

// Builds the table of the ANSI or the UTF-16 names of all entryCount
// entries, unless it is built or given up. Without it lookups by name scan:
// when its memory cannot be had now, the next call tries again.
void BuildNameIndex(DirectoryIndex *index, const NamePool<char> &names, uint32_t entryCount);
void BuildWideNameIndex(DirectoryIndex *index, const NamePool<WCHAR> &names, uint32_t entryCount);

// The first of entryCount entries at this position, or kNoEntry.
uint32_t IndexFindPosition(const DirectoryIndex &index, const DirectoryEntry *entries, uint32_t entryCount,
                           uint32_t position);

// The first of entryCount entries whose name equals name (ASCII letters
// folded when ignoreCase: each byte by itself in the ANSI form, the units
// U+0041 to U+005A in the UTF-16 one), or kNoEntry. Without a table, by a scan.
uint32_t IndexFindName(const DirectoryIndex &index, const NamePool<char> &names, uint32_t entryCount,
                       const char *name, bool ignoreCase);
uint32_t IndexFindWideName(const DirectoryIndex &index, const NamePool<WCHAR> &names, uint32_t entryCount,
                           const WCHAR *name, bool ignoreCase);
