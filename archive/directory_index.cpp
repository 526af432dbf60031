#include "archive/directory_index.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/word_bits.h"
#include "platform/platform.h"

namespace {

// Far beyond the longest run a fair hash makes in a half-full table; a
// longer one means crafted keys.
constexpr uint32_t kProbeLimit = 128;

uint32_t Mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

uint64_t WordAt(const char *bytes) { return LoadU64(reinterpret_cast<const uint8_t *>(bytes)); }

// Both names are padded with zeros to whole words; a's last word is the one
// with its NUL, and b is readable at least that far.
bool SameFoldedName(const char *a, const char *b)
{
    for (uint32_t offset = 0;; offset += kNameAlignment) {
        const uint64_t word = WordAt(a + offset);
        if (FoldAsciiUpperCase(word) != FoldAsciiUpperCase(WordAt(b + offset)))
            return false;
        if (HasZeroByte(word))
            return true;
    }
}

bool SameName(const char *a, const char *b)
{
    for (uint32_t offset = 0;; offset += kNameAlignment) {
        const uint64_t word = WordAt(a + offset);
        if (word != WordAt(b + offset))
            return false;
        if (HasZeroByte(word))
            return true;
    }
}

void Prefetch(const void *address) { __builtin_prefetch(address, 1); }

// The slot whose key matches (as matches says of its first entry), or the
// free slot where the key belongs; null past the probe limit.
template <typename Slot, typename Matches>
Slot *FindSlot(Slot *slots, uint32_t capacity, uint32_t hash, Matches matches)
{
    const uint32_t mask = capacity - 1;
    uint32_t slot = hash & mask;
    for (uint32_t probes = 0; probes < kProbeLimit; ++probes, slot = (slot + 1) & mask) {
        Slot &candidate = slots[slot];
        if (candidate.first == kNoEntry || (candidate.hash == hash && matches(candidate.first)))
            return &candidate;
    }
    return nullptr;
}

NameSlot *FindNameSlot(const DirectoryIndex &index, const DirectoryEntry *entries, const char *names,
                       uint32_t hash, const char *paddedName)
{
    return FindSlot(index.names, index.capacity, hash, [&](uint32_t k) {
        return SameFoldedName(names + entries[k].nameOffset, paddedName);
    });
}

PositionSlot *FindPositionSlot(const DirectoryIndex &index, const DirectoryEntry *entries, uint32_t hash,
                               uint32_t position)
{
    return FindSlot(index.positions, index.capacity, hash,
                    [&](uint32_t k) { return entries[k].position == position; });
}

// False when the keys crowd the table beyond the probe limit.
bool AddNames(DirectoryIndex *index, const DirectoryEntry *entries, const char *names, uint32_t first, uint32_t end)
{
    // Hashes are taken a little ahead of the insertions, and their slots
    // fetched into the cache meanwhile: the table is far larger than it.
    constexpr uint32_t kAhead = 16;
    uint32_t hashes[kAhead];
    const uint32_t mask = index->capacity - 1;
    auto hashAhead = [&](uint32_t i) {
        hashes[i % kAhead] = IndexHashFoldedName(names + entries[i].nameOffset);
        Prefetch(&index->names[hashes[i % kAhead] & mask]);
    };
    for (uint32_t i = first; i < end && i < first + kAhead; ++i)
        hashAhead(i);
    // In directory order: each name's first entry heads its chain.
    for (uint32_t i = first; i < end; ++i) {
        const uint32_t hash = hashes[i % kAhead];
        if (i + kAhead < end)
            hashAhead(i + kAhead);
        NameSlot *slot = FindNameSlot(*index, entries, names, hash, names + entries[i].nameOffset);
        if (slot == nullptr)
            return false;
        index->nextWithFoldedName[i] = kNoEntry;
        if (slot->first == kNoEntry) {
            *slot = NameSlot{hash, i, i};
        } else {
            index->nextWithFoldedName[slot->last] = i;
            slot->last = i;
        }
    }
    return true;
}

void AddPosition(DirectoryIndex *index, const DirectoryEntry *entries, uint32_t entry)
{
    if (!index->positionsUsable)
        return;
    const uint32_t position = entries[entry].position;
    const uint32_t hash = IndexHashPosition(position);
    PositionSlot *slot = FindPositionSlot(*index, entries, hash, position);
    if (slot == nullptr)
        index->positionsUsable = false;
    else if (slot->first == kNoEntry)
        *slot = PositionSlot{hash, entry};
    // A position already present keeps its earlier entry.
}

template <typename Matches>
uint32_t ScanEntries(uint32_t entryCount, Matches matches)
{
    for (uint32_t i = 0; i < entryCount; ++i)
        if (matches(i))
            return i;
    return kNoEntry;
}

// The table size for entryCount entries: a power of two, at least twice it.
uint64_t CapacityFor(uint32_t entryCount)
{
    uint64_t capacity = 4;
    while (capacity < 2 * uint64_t{entryCount})
        capacity *= 2;
    return capacity;
}

}  // namespace

uint32_t IndexHashPosition(uint32_t position) { return Mix(position); }

uint32_t IndexHashFoldedName(const char *paddedName)
{
    // Setting bit 5 of every byte makes names that differ only in the case of
    // ASCII letters alike, and some others too, which the comparison tells apart.
    constexpr uint64_t kCaseBits = 0x20 * kEveryByte;
    uint64_t h = 0x9E3779B97F4A7C15u;
    for (uint32_t offset = 0;; offset += kNameAlignment) {
        const uint64_t word = WordAt(paddedName + offset);
        h = (h ^ (word | kCaseBits)) * 0xFF51AFD7ED558CCDu;
        if (HasZeroByte(word))
            break;
    }
    return Mix(static_cast<uint32_t>(h ^ (h >> 32)));
}

bool StartDirectoryIndex(uint32_t entryCount, DirectoryIndex *index)
{
    *index = DirectoryIndex{};
    const uint64_t capacity = CapacityFor(entryCount);
    if (capacity * sizeof(NameSlot) + uint64_t{entryCount} * sizeof(uint32_t) > 0xFFFFFFFFu)
        return false;
    index->capacity = static_cast<uint32_t>(capacity);
    index->positionsRise = true;
    index->positionsUsable = true;
    return true;
}

bool AddPositionsToIndex(DirectoryIndex *index, const DirectoryEntry *entries, uint32_t first, uint32_t end)
{
    uint32_t i = first;
    if (index->positionsRise) {
        while (i < end && (i == 0 || entries[i].position >= entries[i - 1].position))
            ++i;
        if (i == end)
            return true;
        // Positions fall here: the table takes over, from the first entry.
        const SIZE_T tableSize = SIZE_T{index->capacity} * sizeof(PositionSlot);
        index->positions = static_cast<PositionSlot *>(GlobalAlloc(GMEM_FIXED, tableSize));
        if (index->positions == nullptr)
            return false;
        index->positionsRise = false;
        std::memset(index->positions, 0xFF, tableSize);
        for (uint32_t k = 0; k < i; ++k)
            AddPosition(index, entries, k);
    }
    for (; i < end; ++i)
        AddPosition(index, entries, i);
    return true;
}

bool BuildNameIndex(DirectoryIndex *index, const DirectoryEntry *entries, const char *names, uint32_t entryCount)
{
    const SIZE_T slotsSize = SIZE_T{index->capacity} * sizeof(NameSlot);
    index->names = static_cast<NameSlot *>(GlobalAlloc(GMEM_FIXED, slotsSize + SIZE_T{entryCount} * sizeof(uint32_t)));
    if (index->names == nullptr)
        return false;
    index->nextWithFoldedName = reinterpret_cast<uint32_t *>(index->names + index->capacity);
    std::memset(index->names, 0xFF, slotsSize);
    if (!AddNames(index, entries, names, 0, entryCount)) {
        GlobalFree(index->names);
        index->names = nullptr;
        index->namesGivenUp = true;
    }
    return true;
}

void FreeDirectoryIndex(DirectoryIndex *index)
{
    if (index->names != nullptr)
        GlobalFree(index->names);
    if (index->positions != nullptr)
        GlobalFree(index->positions);
    *index = DirectoryIndex{};
}

uint32_t IndexFindPosition(const DirectoryIndex &index, const DirectoryEntry *entries, uint32_t entryCount,
                           uint32_t position)
{
    if (index.positionsRise) {
        // The first entry at the position or after it.
        uint32_t low = 0;
        uint32_t high = entryCount;
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            if (entries[middle].position < position)
                low = middle + 1;
            else
                high = middle;
        }
        return low < entryCount && entries[low].position == position ? low : kNoEntry;
    }
    if (!index.positionsUsable)
        return ScanEntries(entryCount, [&](uint32_t k) { return entries[k].position == position; });
    const PositionSlot *slot = FindPositionSlot(index, entries, IndexHashPosition(position), position);
    return slot == nullptr ? kNoEntry : slot->first;
}

uint32_t IndexFindName(const DirectoryIndex &index, const DirectoryEntry *entries, const char *names,
                       uint32_t entryCount, const char *name, bool ignoreCase)
{
    // The name padded as in the pool; one that does not fit is longer than
    // any entry's name.
    char padded[kEntryNameCapacity] = {};
    uint32_t length = 0;
    while (length < kEntryNameCapacity && name[length] != '\0')
        ++length;
    if (length == kEntryNameCapacity)
        return kNoEntry;
    std::memcpy(padded, name, length);

    const auto nameOf = [&](uint32_t k) { return names + entries[k].nameOffset; };
    if (index.names == nullptr) {
        return ScanEntries(entryCount, [&](uint32_t k) {
            return ignoreCase ? SameFoldedName(nameOf(k), padded) : SameName(nameOf(k), padded);
        });
    }
    const NameSlot *slot = FindNameSlot(index, entries, names, IndexHashFoldedName(padded), padded);
    if (slot == nullptr || slot->first == kNoEntry)
        return kNoEntry;
    if (ignoreCase)
        return slot->first;
    // The entries of this folded name, in directory order.
    for (uint32_t k = slot->first; k != kNoEntry; k = index.nextWithFoldedName[k])
        if (SameName(nameOf(k), padded))
            return k;
    return kNoEntry;
}
