/*
 * Refills a window on a miss: FileWindowBytesAfterRefill calls WindowFill, which reads through the
 * window's reader or, without one, the file. Both routes empty the window first and set filled
 * only after the read, so a failure leaves no stale bytes to serve.
 */
#include "archive/file_window.h"

#include "archive/archive_file.h"

namespace {

constexpr uint64_t kFileOffsetLimit = uint64_t{1} << 32;  // positions are 32-bit

// Empties the window and points it at offset. The bytes of [offset,
// offset + wanted) to read: those a 32-bit position reaches.
uint32_t StartFill(FileWindow *window, uint64_t offset, uint32_t wanted)
{
    window->start = offset;
    window->filled = 0;
    if (offset >= kFileOffsetLimit)
        return 0;
    // At offset 0xFFFFFFF0 with 64 wanted, 16 bytes remain below the limit, so 16 is returned.
    return wanted > kFileOffsetLimit - offset ? static_cast<uint32_t>(kFileOffsetLimit - offset) : wanted;
}

}  // namespace

uint32_t FileWindowFill(FileWindow *window, uint64_t offset, uint32_t wanted)
{
    wanted = StartFill(window, offset, wanted);
    if (wanted == 0 || !SeekArchiveFile(window->file, static_cast<uint32_t>(offset)))
        return 0;
    DWORD delivered = 0;
    if (!ReadFile(window->file, window->buffer, wanted, &delivered, nullptr) || delivered > wanted)
        return 0;
    window->filled = delivered;
    return delivered;
}

uint32_t WindowFill(FileWindow *window, uint64_t offset, uint32_t wanted)
{
    if (window->reader == nullptr)
        return FileWindowFill(window, offset, wanted);
    wanted = StartFill(window, offset, wanted);
    if (wanted == 0)
        return 0;
    const uint32_t delivered = window->reader(window->source, offset, window->buffer, wanted);
    // A count above wanted is treated as a failed read, keeping filled within the buffer.
    window->filled = delivered <= wanted ? delivered : 0;
    return window->filled;
}

const uint8_t *FileWindowBytesAfterRefill(FileWindow *window, uint64_t offset, uint32_t size)
{
    // Asks for the full capacity so that later small pieces can come from the buffer; a short
    // delivery still serves if it covers size.
    if (WindowFill(window, offset, window->capacity) < size)
        return nullptr;
    return window->buffer;
}
