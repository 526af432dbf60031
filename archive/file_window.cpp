#include "archive/file_window.h"

#include "archive/archive_file.h"

namespace {

constexpr uint64_t kFileOffsetLimit = uint64_t{1} << 32;  // positions are 32-bit

}  // namespace

uint32_t FileWindowFill(FileWindow *window, uint64_t offset, uint32_t wanted)
{
    window->start = offset;
    window->filled = 0;
    if (offset >= kFileOffsetLimit)
        return 0;
    if (wanted > kFileOffsetLimit - offset)
        wanted = static_cast<uint32_t>(kFileOffsetLimit - offset);
    if (window->reader != nullptr) {
        const uint32_t delivered = window->reader(window->source, offset, window->buffer, wanted);
        window->filled = delivered <= wanted ? delivered : 0;
        return window->filled;
    }
    if (!SeekArchiveFile(window->file, static_cast<uint32_t>(offset)))
        return 0;
    DWORD delivered = 0;
    if (!ReadFile(window->file, window->buffer, wanted, &delivered, nullptr) || delivered > wanted)
        return 0;
    window->filled = delivered;
    return delivered;
}

const uint8_t *FileWindowBytesAfterRefill(FileWindow *window, uint64_t offset, uint32_t size)
{
    if (FileWindowFill(window, offset, window->capacity) < size)
        return nullptr;
    return window->buffer;
}
