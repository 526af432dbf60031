/*
 * Serves ranged reads of the page's source, large ones straight into the caller's buffer, small
 * ones copied from a window that starts at the offset last missed.
 */
#include "web/module/js_byte_source.h"

#include <algorithm>

#include "web/module/js_calls.h"

bool JsByteSource::ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const
{
    // Subtracting, not adding, keeps a huge offset from wrapping round.
    if (offset > size_ || size > size_ - offset)
        return false;
    if (size == 0)
        return true;
    if (size > kSmallRead)
        return JsSourceRead(source_, offset, size, out);
    if (offset < windowStart_ || offset + size > windowStart_ + window_.size()) {
        const auto length = static_cast<uint32_t>(std::min<uint64_t>(kWindow, size_ - offset));
        window_.resize(length);
        if (!JsSourceRead(source_, offset, length, window_.data())) {
            // Emptied, so that no later read is served from it.
            window_.clear();
            return false;
        }
        windowStart_ = offset;
    }
    std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(offset - windowStart_), size, out);
    return true;
}
