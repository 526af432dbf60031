// The directory as the module keeps it: per entry only what the exports and
// the extraction need, and the names the host sees in one pool.
#pragma once

#include <cstdint>

struct DirectoryEntry {
    uint32_t position;       // where its stored bytes begin: GetFile's key
    uint32_t storedSize;     // the number of stored bytes
    uint32_t deliveredSize;  // what GetFile delivers: storedSize, or an image's BMP size
    uint32_t nameOffset;     // of its name in the pool
};

// The extraction converts an entry exactly when its two sizes differ.
inline bool EntryConverts(const DirectoryEntry &entry) { return entry.storedSize != entry.deliveredSize; }

// A name the host sees holds at most 199 bytes and its NUL, the size of a
// record's filename field.
constexpr uint32_t kEntryNameCapacity = 200;

// Names lie in the pool in directory order, each NUL-terminated and padded
// with zeros to a multiple of this, so that they are read and compared a
// word at a time; a padded name takes at most kEntryNameCapacity bytes.
constexpr uint32_t kNameAlignment = 8;
static_assert(kEntryNameCapacity % kNameAlignment == 0, "a padded name fits a record's field");

inline uint32_t PaddedNameSize(uint32_t length) { return (length + kNameAlignment) & ~(kNameAlignment - 1); }
