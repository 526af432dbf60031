/*
 * Copies ranges of bytes out of an archive held in memory.
 */
#include "roundtrip/byte_source.h"

#include <cstring>

bool MemoryByteSource::ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const
{
    // Subtracting avoids the wrap that offset + size could have.
    if (offset > bytes_.size() || size > bytes_.size() - offset)
        return false;
    if (size != 0)
        std::memcpy(out, bytes_.data() + offset, size);
    return true;
}
