// GetFile's len as the entry position it stands for.
#pragma once

#include <cstdint>

// A position is 32 bits. Hosts that keep positions in a 32-bit variable pass
// those of 2 GiB and more sign-extended where len is wider, so every len from
// -2^31 to 2^32 - 1 stands for its low 32 bits; false for any other len.
inline bool EntryPositionOfLen(int64_t len, uint32_t *position)
{
    if (len < INT32_MIN || len > int64_t{UINT32_MAX})
        return false;
    *position = static_cast<uint32_t>(len);
    return true;
}
