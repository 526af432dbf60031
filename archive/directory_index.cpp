#include "archive/directory_index.h"

#include <cstring>

namespace {

// Far beyond the longest run a fair hash makes in a half-full table; a
// longer one means crafted keys.
constexpr uint32_t kProbeLimit = 128;

// Names are hashed and compared eight bytes at a time, over the record's
// field, which is zero after the name.
constexpr uint32_t kNameField = sizeof(fileInfo{}.filename);
static_assert(kNameField % 8 == 0, "the name field is read in whole words");

constexpr uint64_t kEveryByte = 0x0101010101010101u;

uint32_t Mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

uint64_t LoadWord(const char *bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

bool HasZeroByte(uint64_t word) { return ((word - kEveryByte) & ~word & (0x80 * kEveryByte)) != 0; }

// The bytes 'A' to 'Z' of a word made lower case, and no others: each
// byte's low seven bits are compared with both ends of the range, and bytes
// of 0x80 and above are left as they are.
uint64_t FoldWord(uint64_t word)
{
    const uint64_t low = word & (0x7F * kEveryByte);
    const uint64_t fromA = low + 0x3F * kEveryByte;  // bit 7 set from 'A' (0x41) up
    const uint64_t pastZ = low + 0x25 * kEveryByte;  // bit 7 set from '[' (0x5B) up
    const uint64_t upper = ~word & fromA & ~pastZ & (0x80 * kEveryByte);
    return word | (upper >> 2);
}

bool SameFoldedName(const char *a, const char *b)
{
    for (uint32_t offset = 0; offset < kNameField; offset += 8) {
        const uint64_t word = LoadWord(a + offset);
        if (FoldWord(word) != FoldWord(LoadWord(b + offset)))
            return false;
        if (HasZeroByte(word))
            return true;
    }
    return true;
}

void Prefetch(const void *address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

// The slot whose key matches (as matches says of its first record), or the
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

NameSlot *FindNameSlot(const DirectoryIndex &index, const fileInfo *records, uint32_t hash, const char *field)
{
    return FindSlot(index.names, index.capacity, hash,
                    [&](uint32_t k) { return SameFoldedName(records[k].filename, field); });
}

PositionSlot *FindPositionSlot(const DirectoryIndex &index, const fileInfo *records, uint32_t hash,
                               uint32_t position)
{
    return FindSlot(index.positions, index.capacity, hash,
                    [&](uint32_t k) { return records[k].position == position; });
}

void AddNames(DirectoryIndex *index, const fileInfo *records, uint32_t first, uint32_t end)
{
    if (!index->namesUsable)
        return;
    // Hashes are taken a little ahead of the insertions, and their slots
    // fetched into the cache meanwhile: the table is far larger than it.
    constexpr uint32_t kAhead = 16;
    uint32_t hashes[kAhead];
    const uint32_t mask = index->capacity - 1;
    auto hashAhead = [&](uint32_t i) {
        hashes[i % kAhead] = IndexHashFoldedName(records[i].filename);
        Prefetch(&index->names[hashes[i % kAhead] & mask]);
    };
    for (uint32_t i = first; i < end && i < first + kAhead; ++i)
        hashAhead(i);
    // In directory order: each name's first record heads its chain.
    for (uint32_t i = first; i < end; ++i) {
        const uint32_t hash = hashes[i % kAhead];
        if (i + kAhead < end)
            hashAhead(i + kAhead);
        NameSlot *slot = FindNameSlot(*index, records, hash, records[i].filename);
        if (slot == nullptr) {
            index->namesUsable = false;
            return;
        }
        index->nextWithFoldedName[i] = kNoEntry;
        if (slot->first == kNoEntry) {
            *slot = NameSlot{hash, i, i};
        } else {
            index->nextWithFoldedName[slot->last] = i;
            slot->last = i;
        }
    }
}

void AddPosition(DirectoryIndex *index, const fileInfo *records, uint32_t record)
{
    if (!index->positionsUsable)
        return;
    const uint32_t position = records[record].position;
    const uint32_t hash = IndexHashPosition(position);
    PositionSlot *slot = FindPositionSlot(*index, records, hash, position);
    if (slot == nullptr)
        index->positionsUsable = false;
    else if (slot->first == kNoEntry)
        *slot = PositionSlot{hash, record};
    // A position already present keeps its earlier record.
}

void AddPositions(DirectoryIndex *index, const fileInfo *records, uint32_t first, uint32_t end)
{
    uint32_t i = first;
    if (index->positionsRise) {
        while (i < end && (i == 0 || records[i].position >= records[i - 1].position))
            ++i;
        if (i == end)
            return;
        // Positions fall here: the table takes over, from the first record.
        index->positionsRise = false;
        std::memset(index->positions, 0xFF, size_t{index->capacity} * sizeof(PositionSlot));
        for (uint32_t k = 0; k < i; ++k)
            AddPosition(index, records, k);
    }
    for (; i < end; ++i)
        AddPosition(index, records, i);
}

template <typename Matches>
uint32_t ScanRecords(uint32_t entryCount, Matches matches)
{
    for (uint32_t i = 0; i < entryCount; ++i)
        if (matches(i))
            return i;
    return kNoEntry;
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

uint32_t IndexHashFoldedName(const char *field)
{
    uint64_t h = 0x9E3779B97F4A7C15u;
    for (uint32_t offset = 0; offset < kNameField; offset += 8) {
        const uint64_t word = LoadWord(field + offset);
        h = (h ^ FoldWord(word)) * 0xFF51AFD7ED558CCDu;
        if (HasZeroByte(word))
            break;
    }
    return Mix(static_cast<uint32_t>(h ^ (h >> 32)));
}

uint32_t DirectoryIndexSize(uint32_t entryCount)
{
    const uint64_t size = uint64_t{CapacityFor(entryCount)} * (sizeof(NameSlot) + sizeof(PositionSlot)) +
                          uint64_t{entryCount} * sizeof(uint32_t);
    return CapacityFor(entryCount) == 0 || size > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(size);
}

DirectoryIndex StartDirectoryIndex(void *block, uint32_t entryCount)
{
    DirectoryIndex index{};
    index.block = block;
    index.capacity = CapacityFor(entryCount);
    index.names = static_cast<NameSlot *>(block);
    index.positions = reinterpret_cast<PositionSlot *>(index.names + index.capacity);
    index.nextWithFoldedName = reinterpret_cast<uint32_t *>(index.positions + index.capacity);
    index.positionsRise = true;
    index.namesUsable = true;
    index.positionsUsable = true;
    std::memset(index.names, 0xFF, size_t{index.capacity} * sizeof(NameSlot));
    return index;
}

void AddToDirectoryIndex(DirectoryIndex *index, const fileInfo *records, uint32_t first, uint32_t end)
{
    AddNames(index, records, first, end);
    AddPositions(index, records, first, end);
}

DirectoryIndex BuildDirectoryIndex(void *block, const fileInfo *records, uint32_t entryCount)
{
    DirectoryIndex index = StartDirectoryIndex(block, entryCount);
    AddToDirectoryIndex(&index, records, 0, entryCount);
    return index;
}

uint32_t IndexFindPosition(const DirectoryIndex &index, const fileInfo *records, uint32_t entryCount,
                           uint32_t position)
{
    if (index.positionsRise) {
        // The first record at the position or after it.
        uint32_t low = 0;
        uint32_t high = entryCount;
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            if (records[middle].position < position)
                low = middle + 1;
            else
                high = middle;
        }
        return low < entryCount && records[low].position == position ? low : kNoEntry;
    }
    if (!index.positionsUsable)
        return ScanRecords(entryCount, [&](uint32_t k) { return records[k].position == position; });
    const PositionSlot *slot = FindPositionSlot(index, records, IndexHashPosition(position), position);
    return slot == nullptr ? kNoEntry : slot->first;
}

uint32_t IndexFindName(const DirectoryIndex &index, const fileInfo *records, uint32_t entryCount,
                       const char *name, bool ignoreCase)
{
    // The name in a field like a record's; one that does not fit is longer
    // than any record's name.
    char field[kNameField] = {};
    uint32_t length = 0;
    while (length < kNameField && name[length] != '\0')
        ++length;
    if (length == kNameField)
        return kNoEntry;
    std::memcpy(field, name, length);

    if (!index.namesUsable) {
        return ScanRecords(entryCount, [&](uint32_t k) {
            return ignoreCase ? SameFoldedName(records[k].filename, field)
                              : std::strcmp(records[k].filename, field) == 0;
        });
    }
    const NameSlot *slot = FindNameSlot(index, records, IndexHashFoldedName(field), field);
    if (slot == nullptr || slot->first == kNoEntry)
        return kNoEntry;
    if (ignoreCase)
        return slot->first;
    // The records of this folded name, in directory order.
    for (uint32_t k = slot->first; k != kNoEntry; k = index.nextWithFoldedName[k])
        if (std::strcmp(records[k].filename, field) == 0)
            return k;
    return kNoEntry;
}
