// A window of a file's bytes, read ahead into a buffer: one seek and one
// read bring in many small pieces of the directory or of stored bytes.
// Whether the file holds the bytes asked for is decided exactly as a read of
// just those bytes would decide it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// A reader of the caller's in place of the file: delivers up to wanted bytes
// at offset into out, as a read of the file from there would, and returns
// how many (0 when the read fails). The tools read archives through sources
// of their own, by the same walk and the same tests as the module.
using WindowReader = uint32_t (*)(const void *source, uint64_t offset, uint8_t *out, uint32_t wanted);

struct FileWindow {
    HANDLE file;
    uint8_t *buffer;
    uint32_t capacity;
    uint64_t start;   // file offset of buffer[0]
    uint32_t filled;  // bytes of the file in the buffer
    WindowReader reader = nullptr;  // when set, read in place of file
    const void *source = nullptr;
};

inline FileWindow MakeFileWindow(HANDLE file, uint8_t *buffer, uint32_t capacity)
{
    return FileWindow{file, buffer, capacity, 0, 0};
}

inline FileWindow MakeReaderWindow(WindowReader reader, const void *source, uint8_t *buffer, uint32_t capacity)
{
    return FileWindow{INVALID_HANDLE_VALUE, buffer, capacity, 0, 0, reader, source};
}

// A window of its own buffer over the same file or source as like.
inline FileWindow WindowLike(const FileWindow &like, uint8_t *buffer, uint32_t capacity)
{
    return FileWindow{like.file, buffer, capacity, 0, 0, like.reader, like.source};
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

// Reads [offset, offset + wanted) of the window's file into it at once, for
// callers that plan their reads. Returns how many of those bytes the file
// delivered (0 when the seek or read fails); wanted is at most the capacity.
// The module's loader reads its own file so, with no test for a reader.
uint32_t FileWindowFill(FileWindow *window, uint64_t offset, uint32_t wanted);

// As FileWindowFill, through the window's reader when it has one.
uint32_t WindowFill(FileWindow *window, uint64_t offset, uint32_t wanted);
