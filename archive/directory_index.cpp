#include "archive/directory_index.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/word_bits.h"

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

// What a name table needs to know of one form of the names, a word at a time.
struct AnsiText {
    using Unit = char;
    static uint64_t Fold(uint64_t word) { return FoldAsciiUpperCase(word); }
    static bool Ends(uint64_t word) { return HasZeroByte(word); }
    // Setting bit 5 of every byte makes names that differ only in the case
    // of ASCII letters alike, and some others too, which the comparison
    // tells apart.
    static constexpr uint64_t kCaseBits = 0x20 * kEveryByte;
    static NameTable &TableOf(DirectoryIndex &index) { return index.names; }
    static const NameTable &TableOf(const DirectoryIndex &index) { return index.names; }
};

struct WideText {
    using Unit = WCHAR;
    static uint64_t Fold(uint64_t word) { return FoldAsciiUpperCaseUnits(word); }
    static bool Ends(uint64_t word) { return HasZeroUnit(word); }
    static constexpr uint64_t kCaseBits = 0x0020 * kEveryUnit;
    static NameTable &TableOf(DirectoryIndex &index) { return index.wideNames; }
    static const NameTable &TableOf(const DirectoryIndex &index) { return index.wideNames; }
};

template <typename Unit>
uint64_t WordAt(const Unit *text, uint32_t word)
{
    return LoadU64(reinterpret_cast<const uint8_t *>(text) + size_t{word} * 8);
}

// Both names are padded with zeros to whole words; a's last word is the one
// with its NUL, and b is readable at least that far (or ends sooner, which
// the comparison sees before it reads on).
template <typename Text>
bool SameFoldedName(const typename Text::Unit *a, const typename Text::Unit *b)
{
    for (uint32_t word = 0;; ++word) {
        const uint64_t wordOfA = WordAt(a, word);
        if (Text::Fold(wordOfA) != Text::Fold(WordAt(b, word)))
            return false;
        if (Text::Ends(wordOfA))
            return true;
    }
}

template <typename Text>
bool SameName(const typename Text::Unit *a, const typename Text::Unit *b)
{
    for (uint32_t word = 0;; ++word) {
        const uint64_t wordOfA = WordAt(a, word);
        if (wordOfA != WordAt(b, word))
            return false;
        if (Text::Ends(wordOfA))
            return true;
    }
}

template <typename Text>
uint32_t HashFoldedName(const typename Text::Unit *paddedName)
{
    uint64_t h = 0x9E3779B97F4A7C15u;
    for (uint32_t word = 0;; ++word) {
        const uint64_t value = WordAt(paddedName, word);
        h = (h ^ (value | Text::kCaseBits)) * 0xFF51AFD7ED558CCDu;
        if (Text::Ends(value))
            break;
    }
    return Mix(static_cast<uint32_t>(h ^ (h >> 32)));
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

template <typename Text>
NameSlot *FindNameSlot(const NameTable &table, uint32_t capacity, const NamePool<typename Text::Unit> &names,
                       uint32_t hash, const typename Text::Unit *paddedName)
{
    return FindSlot(table.Slots(), capacity, hash,
                    [&](uint32_t k) { return SameFoldedName<Text>(names.NameOf(k), paddedName); });
}

PositionSlot *FindPositionSlot(const DirectoryIndex &index, const DirectoryEntry *entries, uint32_t hash,
                               uint32_t position)
{
    return FindSlot(index.positions.Get(), index.capacity, hash,
                    [&](uint32_t k) { return entries[k].position == position; });
}

// False when the keys crowd the table beyond the probe limit.
template <typename Text>
bool AddNames(NameTable *table, uint32_t capacity, const NamePool<typename Text::Unit> &names, uint32_t count)
{
    // Hashes are taken a little ahead of the insertions, and their slots
    // fetched into the cache meanwhile: the table is far larger than it.
    constexpr uint32_t kAhead = 16;
    uint32_t hashes[kAhead];
    const uint32_t mask = capacity - 1;
    NameSlot *slots = table->Slots();
    uint32_t *next = table->Next(capacity);
    auto hashAhead = [&](uint32_t i) {
        hashes[i % kAhead] = HashFoldedName<Text>(names.NameOf(i));
        Prefetch(&slots[hashes[i % kAhead] & mask]);
    };
    for (uint32_t i = 0; i < count && i < kAhead; ++i)
        hashAhead(i);
    // In directory order: each name's first entry heads its chain.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t hash = hashes[i % kAhead];
        if (i + kAhead < count)
            hashAhead(i + kAhead);
        NameSlot *slot = FindNameSlot<Text>(*table, capacity, names, hash, names.NameOf(i));
        if (slot == nullptr)
            return false;
        next[i] = kNoEntry;
        if (slot->first == kNoEntry) {
            *slot = NameSlot{hash, i, i};
        } else {
            next[slot->last] = i;
            slot->last = i;
        }
    }
    return true;
}

template <typename Text>
void BuildNameTable(DirectoryIndex *index, const NamePool<typename Text::Unit> &names, uint32_t count)
{
    NameTable &table = Text::TableOf(*index);
    if (!table.block.Empty() || table.givenUp)
        return;
    // StartDirectoryIndex made sure that this size fits 32 bits.
    const SIZE_T slotsSize = SIZE_T{index->capacity} * sizeof(NameSlot);
    if (!table.block.Allocate(slotsSize + SIZE_T{count} * sizeof(uint32_t)))
        return;
    std::memset(table.Slots(), 0xFF, slotsSize);
    if (!AddNames<Text>(&table, index->capacity, names, count)) {
        table.block.Reset();
        table.givenUp = true;
    }
}

template <typename Matches>
uint32_t ScanEntries(uint32_t entryCount, Matches matches)
{
    for (uint32_t i = 0; i < entryCount; ++i)
        if (matches(i))
            return i;
    return kNoEntry;
}

template <typename Text>
uint32_t FindName(const DirectoryIndex &index, const NamePool<typename Text::Unit> &names, uint32_t count,
                  const typename Text::Unit *name, bool ignoreCase)
{
    using Unit = typename Text::Unit;
    // The name padded as in the pool; one that does not fit is longer than
    // any entry's name.
    Unit padded[kEntryNameCapacity] = {};
    uint32_t length = 0;
    while (length < kEntryNameCapacity && name[length] != 0)
        ++length;
    if (length == kEntryNameCapacity)
        return kNoEntry;
    std::memcpy(padded, name, length * sizeof(Unit));

    const NameTable &table = Text::TableOf(index);
    if (table.block.Empty()) {
        return ScanEntries(count, [&](uint32_t k) {
            return ignoreCase ? SameFoldedName<Text>(names.NameOf(k), padded) : SameName<Text>(names.NameOf(k), padded);
        });
    }
    const NameSlot *slot = FindNameSlot<Text>(table, index.capacity, names, HashFoldedName<Text>(padded), padded);
    if (slot == nullptr || slot->first == kNoEntry)
        return kNoEntry;
    if (ignoreCase)
        return slot->first;
    // The entries of this folded name, in directory order.
    const uint32_t *next = table.Next(index.capacity);
    for (uint32_t k = slot->first; k != kNoEntry; k = next[k])
        if (SameName<Text>(names.NameOf(k), padded))
            return k;
    return kNoEntry;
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

uint32_t IndexHashFoldedName(const char *paddedName) { return HashFoldedName<AnsiText>(paddedName); }

uint32_t IndexHashFoldedWideName(const WCHAR *paddedName) { return HashFoldedName<WideText>(paddedName); }

bool StartDirectoryIndex(uint32_t entryCount, DirectoryIndex *index)
{
    *index = DirectoryIndex{};
    const uint64_t capacity = CapacityFor(entryCount);
    if (capacity * sizeof(NameSlot) + uint64_t{entryCount} * sizeof(uint32_t) > 0xFFFFFFFFu)
        return false;
    index->capacity = static_cast<uint32_t>(capacity);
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
        if (!index->positions.Allocate(index->capacity))
            return false;
        index->positionsRise = false;
        std::memset(index->positions.Get(), 0xFF, SIZE_T{index->capacity} * sizeof(PositionSlot));
        for (uint32_t k = 0; k < i; ++k)
            AddPosition(index, entries, k);
    }
    for (; i < end; ++i)
        AddPosition(index, entries, i);
    return true;
}

void BuildNameIndex(DirectoryIndex *index, const NamePool<char> &names, uint32_t entryCount)
{
    BuildNameTable<AnsiText>(index, names, entryCount);
}

void BuildWideNameIndex(DirectoryIndex *index, const NamePool<WCHAR> &names, uint32_t entryCount)
{
    BuildNameTable<WideText>(index, names, entryCount);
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

uint32_t IndexFindName(const DirectoryIndex &index, const NamePool<char> &names, uint32_t entryCount,
                       const char *name, bool ignoreCase)
{
    return FindName<AnsiText>(index, names, entryCount, name, ignoreCase);
}

uint32_t IndexFindWideName(const DirectoryIndex &index, const NamePool<WCHAR> &names, uint32_t entryCount,
                           const WCHAR *name, bool ignoreCase)
{
    return FindName<WideText>(index, names, entryCount, name, ignoreCase);
}
