// A window of a file's bytes, read ahead into a buffer: one seek and one
// read bring in many small pieces of the directory or of stored bytes.
// Whether the file holds the bytes asked for is decided exactly as a read of
// just those bytes would decide it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct FileWindow {
    HANDLE file;
    uint8_t *buffer;
    uint32_t capacity;
    uint64_t start;   // file offset of buffer[0]
    uint32_t filled;  // bytes of the file in the buffer
};

inline FileWindow MakeFileWindow(HANDLE file, uint8_t *buffer, uint32_t capacity)
{
    return FileWindow{file, buffer, capacity, 0, 0};
}

// Refills the window from offset on; then as FileWindowBytes.
const uint8_t *FileWindowBytesAfterRefill(FileWindow *window, uint64_t offset, uint32_t size);

// The size bytes at offset, or null when the file does not hold them all: it
// ends before them, lies beyond 4 GiB there, or a seek or read fails. size is
// at most the capacity. The bytes stay valid until the next call.
inline const uint8_t *FileWindowBytes(FileWindow *window, uint64_t offset, uint32_t size)
{
    if (offset >= window->start && offset + size <= window->start + window->filled)
        return window->buffer + (offset - window->start);
    return FileWindowBytesAfterRefill(window, offset, size);
}

// Reads [offset, offset + wanted) into the window at once, for callers that
// plan their reads. Returns how many of those bytes the file delivered (0
// when the seek or read fails); wanted is at most the capacity.
uint32_t FileWindowFill(FileWindow *window, uint64_t offset, uint32_t wanted);
