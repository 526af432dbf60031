// Writing ".dat" archives: a u32 directory length, the directory of entry
// heads with their names, then every entry's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/entry_layout.h"

struct DatEntry {
    std::string storedName;  // at most 259 bytes; may hold a directory part
    std::vector<uint8_t> bytes;
};

// The longest stored name a directory entry can hold with its NUL.
constexpr size_t kLongestStoredName = kNameFieldCapacity - 1;
// The largest archive, and so the largest file one holds: its offsets and
// sizes are 32-bit.
constexpr uint64_t kLargestArchive = 0xFFFFFFFFu;

// The archive's bytes, or false with a message when a name is too long or
// the archive would not fit 32-bit offsets. The data area is never empty: a
// reader needs the file to go on behind the directory. No two entries with
// bytes start at one position, and empty ones start where no other does.
bool BuildDatArchive(const std::vector<DatEntry> &entries, std::vector<uint8_t> *archive,
                     std::string *error);

// An entry known by its name and size, its bytes written apart.
struct DatEntryHead {
    std::string storedName;
    uint64_t size = 0;
};

// The directory BuildDatArchive writes ahead of the entries' bytes (its
// length, then each entry's record), with its checks and messages, for a
// writer that puts the bytes behind it itself: each entry's in the order
// given, then one zero byte when all of them are empty.
bool BuildDatDirectory(const std::vector<DatEntryHead> &heads, std::vector<uint8_t> *directory, std::string *error);
