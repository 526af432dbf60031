#include "web/module/js_byte_source.h"

#include "web/module/js_calls.h"

bool JsByteSource::ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const
{
    if (offset > size_ || size > size_ - offset)
        return false;
    return size == 0 || JsSourceRead(source_, offset, size, out);
}
