#include "archive/directory_index.h"

#include <cstring>

namespace {

// Far beyond the longest run a fair hash makes in a half-full table; a
// longer one means crafted keys.
constexpr uint32_t kProbeLimit = 128;

uint8_t FoldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

uint32_t Mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

uint32_t HashName(const char *name, bool fold)
{
    uint32_t h = 2166136261u;  // FNV-1a
    for (const auto *p = reinterpret_cast<const uint8_t *>(name); *p != 0; ++p)
        h = (h ^ (fold ? FoldAscii(*p) : *p)) * 16777619u;
    return Mix(h);
}

bool SameName(const char *a, const char *b, bool fold)
{
    if (!fold)
        return std::strcmp(a, b) == 0;
    const auto *x = reinterpret_cast<const uint8_t *>(a);
    const auto *y = reinterpret_cast<const uint8_t *>(b);
    for (;; ++x, ++y) {
        if (FoldAscii(*x) != FoldAscii(*y))
            return false;
        if (*x == 0)
            return true;
    }
}

// The slot holding the key, or the free slot where it belongs; null past the
// probe limit.
template <typename Matches>
IndexSlot *FindSlot(const DirectoryIndex &index, DirectoryIndexTable table, uint32_t hash, Matches matches)
{
    IndexSlot *slots = index.slots + size_t{table} * index.capacity;
    const uint32_t mask = index.capacity - 1;
    uint32_t slot = hash & mask;
    for (uint32_t probes = 0; probes < kProbeLimit; ++probes, slot = (slot + 1) & mask) {
        const IndexSlot &candidate = slots[slot];
        if (candidate.record == kNoEntry || (candidate.hash == hash && matches(candidate.record)))
            return &slots[slot];
    }
    return nullptr;
}

template <typename Matches>
void Insert(DirectoryIndex *index, DirectoryIndexTable table, uint32_t hash, uint32_t record, Matches matches)
{
    if (!index->usable[table])
        return;
    IndexSlot *slot = FindSlot(*index, table, hash, matches);
    if (slot == nullptr)
        index->usable[table] = false;
    else if (slot->record == kNoEntry)
        *slot = IndexSlot{hash, record};  // a key already present keeps the earlier record
}

template <typename Matches>
uint32_t Find(const DirectoryIndex &index, DirectoryIndexTable table, uint32_t hash, uint32_t entryCount,
              Matches matches)
{
    if (!index.usable[table]) {
        for (uint32_t i = 0; i < entryCount; ++i)
            if (matches(i))
                return i;
        return kNoEntry;
    }
    const IndexSlot *slot = FindSlot(index, table, hash, matches);
    return slot == nullptr ? kNoEntry : slot->record;
}

void Prefetch(const void *address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

uint32_t CapacityFor(uint32_t entryCount)
{
    uint64_t capacity = 4;
    while (capacity < 2 * uint64_t{entryCount})
        capacity *= 2;
    return capacity > 0x80000000u ? 0 : static_cast<uint32_t>(capacity);
}

}  // namespace

uint32_t IndexHashPosition(uint32_t position) { return Mix(position); }

uint32_t DirectoryIndexSize(uint32_t entryCount)
{
    const uint64_t size = uint64_t{CapacityFor(entryCount)} * kIndexTables * sizeof(IndexSlot);
    return size > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(size);
}

DirectoryIndex StartDirectoryIndex(IndexSlot *slots, uint32_t entryCount)
{
    const DirectoryIndex index{slots, CapacityFor(entryCount), {true, true, true}};
    std::memset(slots, 0xFF, size_t{index.capacity} * kIndexTables * sizeof(IndexSlot));
    return index;
}

void AddToDirectoryIndex(DirectoryIndex *index, const fileInfo *records, uint32_t first, uint32_t end)
{
    // Hashes are taken a little ahead of the insertions, and their slots
    // fetched into the cache meanwhile: the tables are far larger than it.
    constexpr uint32_t kAhead = 16;
    uint32_t hashes[kAhead][kIndexTables];
    auto hashAhead = [&](uint32_t i) {
        uint32_t *h = hashes[i % kAhead];
        h[kByPosition] = IndexHashPosition(records[i].position);
        h[kByName] = HashName(records[i].filename, false);
        h[kByFoldedName] = HashName(records[i].filename, true);
        for (uint32_t table = 0; table < kIndexTables; ++table)
            Prefetch(index->slots + size_t{table} * index->capacity + (h[table] & (index->capacity - 1)));
    };
    for (uint32_t i = first; i < end && i < first + kAhead; ++i)
        hashAhead(i);
    // In directory order, so that the first record of each key is the one kept.
    for (uint32_t i = first; i < end; ++i) {
        const uint32_t *ahead = hashes[i % kAhead];
        const uint32_t h[kIndexTables] = {ahead[kByPosition], ahead[kByName], ahead[kByFoldedName]};
        if (i + kAhead < end)
            hashAhead(i + kAhead);
        const fileInfo &record = records[i];
        Insert(index, kByPosition, h[kByPosition], i,
               [&](uint32_t k) { return records[k].position == record.position; });
        Insert(index, kByName, h[kByName], i,
               [&](uint32_t k) { return SameName(records[k].filename, record.filename, false); });
        Insert(index, kByFoldedName, h[kByFoldedName], i,
               [&](uint32_t k) { return SameName(records[k].filename, record.filename, true); });
    }
}

DirectoryIndex BuildDirectoryIndex(IndexSlot *slots, const fileInfo *records, uint32_t entryCount)
{
    DirectoryIndex index = StartDirectoryIndex(slots, entryCount);
    AddToDirectoryIndex(&index, records, 0, entryCount);
    return index;
}

uint32_t IndexFindPosition(const DirectoryIndex &index, const fileInfo *records, uint32_t entryCount,
                           uint32_t position)
{
    return Find(index, kByPosition, IndexHashPosition(position), entryCount,
                [&](uint32_t k) { return records[k].position == position; });
}

uint32_t IndexFindName(const DirectoryIndex &index, const fileInfo *records, uint32_t entryCount,
                       const char *name, bool ignoreCase)
{
    const DirectoryIndexTable table = ignoreCase ? kByFoldedName : kByName;
    return Find(index, table, HashName(name, ignoreCase), entryCount,
                [&](uint32_t k) { return SameName(records[k].filename, name, ignoreCase); });
}
