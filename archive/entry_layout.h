// The sizes of a directory entry as the file stores it, apart from the
// readers, so that what writes archives can share them without taking in
// the platform the readers stand on.
#pragma once

#include <cstdint>

// A directory entry in the file: entry size, data offset, data size, then a
// name field that holds the stored name and its NUL.
constexpr uint32_t kEntryHeadSize = 12;
constexpr uint32_t kNameFieldCapacity = 260;
constexpr uint32_t kSmallestEntrySize = kEntryHeadSize + 1;
constexpr uint32_t kLargestEntrySize = kEntryHeadSize + kNameFieldCapacity;
